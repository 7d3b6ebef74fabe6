#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "expected/Expected.h"
#include "phone/ComposerSend.h"
#include "phone/PhoneState.h"
#include "phone/PushHistory.h"

namespace corvane {

// What corvane sends the page: JSON text messages, one object each, told apart by their "type"
// (host/README.md, "Browser messages", shows each). The messages that carry the phone's state
// or a list refer to it rather than copy it: each is written out (toText) at once.

struct PhoneDevice {
    std::string model;
    std::string systemVersion;
};

// What the page draws besides the phone's state: the device, the app's evaluated view tree
// and the pasteboard.
struct PhonePageExtras {
    const PhoneDevice& device;
    const nlohmann::json& tree;
    const std::optional<std::string>& pasteboard;
};

// "phone", to every page after every change: what the page draws from.
struct PhoneMessage {
    const PhoneState& state;
    PhonePageExtras extras;
};
// "refused", to the page that sent a text field update the app did not take: the reason, and
// the field's text as the app holds it (left out when the app has no such field), for the page
// to show again.
struct TextRefusedMessage {
    std::string nodeId;
    std::string reason;
    std::optional<std::string> appText{};
};
// "checked", to the page that sent a "check": its id, and the compact payload's size or the
// first thing wrong with the push.
struct CheckedMessage {
    nlohmann::json id;
    Expected<std::size_t> payloadBytes;
};
// "sent", to the page that sent a "send" or "sendFile": its id, a dropped file's name (empty
// for the composer's send) and how the send ended.
struct SentMessage {
    nlohmann::json id;
    std::string fileName;
    SendOutcome outcome;
};
// "recent", to every page: the pushes sent lately, newest first.
struct RecentMessage {
    std::span<const ComposerPush> recent;
};
// "inspector", to every page: `records` newest first; `full` when they are all the page is to
// show (a page that just connected), else changes to merge by id.
struct InspectorMessage {
    std::span<const PushRecord> records;
    bool full = false;
};

using HostMessage = std::variant<PhoneMessage, TextRefusedMessage, CheckedMessage, SentMessage,
                                 RecentMessage, InspectorMessage>;

// Each message's text. Texts from the app, a push, a file's name or the page itself may hold
// bytes that are not UTF-8: they go out as replacement characters, so that writing a message
// never throws.
std::string toText(const PhoneMessage& message);
std::string toText(const TextRefusedMessage& message);
std::string toText(const CheckedMessage& message);
std::string toText(const SentMessage& message);
std::string toText(const RecentMessage& message);
std::string toText(const InspectorMessage& message);
std::string toText(const HostMessage& message);

}  // namespace corvane
