#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "phone/PageMessages.h"

namespace corvane {

// A push the page asked corvane to send to this phone, checked by lib/payload's rules: the
// payload as it goes on the wire (compact) and its headers.
struct ComposerPush {
    std::string payload{};
    std::string pushType = "alert";
    int priority = 10;
    std::string collapseId{};  // empty: none
    std::string expiration{};  // UNIX seconds in digits; empty: none
    friend bool operator==(const ComposerPush&, const ComposerPush&) = default;
};

// A push the page asked for with a "send" message (the composer's payload and headers, or a
// recent payload) or a "sendFile" message (a payload file dropped on the phone: its name and
// text). Either the push to send, or the problem that keeps it from being sent: the first thing
// lib/payload finds wrong, a file for another app's topic, a file that is not a .json or .apns
// file, a message whose members are wrong.
struct ComposerSendRequest {
    nlohmann::json id{};     // the page's number for the send; null when it gave none
    std::string fileName{};  // a dropped file's name; empty for the composer's send
    std::optional<ComposerPush> push{};
    std::string problem{};  // why there is no push
};

// The page's request checked by lib/payload's rules for `topic`, the app's.
ComposerSendRequest composerSendRequest(const SendMessage& send, std::string_view topic);
ComposerSendRequest composerSendRequest(const SendFileMessage& file, std::string_view topic);
// A "send" or "sendFile" whose members are wrong (PageAnswer::sent): the reason is its problem.
ComposerSendRequest composerSendRequest(const PageMessageError& error);

// How a send ended: the provider API's answer, or the problem that kept it from being sent or
// answered.
struct SendOutcome {
    std::optional<int> status{};  // none when there was no answer
    std::string apnsId{};
    std::string reason{};   // of a refusal
    std::string problem{};  // when there is no status
};

}  // namespace corvane
