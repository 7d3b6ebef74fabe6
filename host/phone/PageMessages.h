#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "expected/Expected.h"
#include "phone/PhoneEvent.h"

namespace corvane {

// What the page sends corvane: JSON text messages, one object each, told apart by their "type"
// (host/README.md, "Browser messages", lists them). What the user does to the phone arrives as
// its PhoneEvent (TextTyped for "setText", NodeTapped for "tap", ...: PhoneEvent.h names each
// one's type); the composer's requests arrive as the messages below.

// "check": the composer's text changed; answered with "checked" to that page alone. Headers
// that are missing or of another kind are their defaults.
struct CheckMessage {
    nlohmann::json id{};  // the page's number for the check; null when it gave none
    std::string payload{};
    std::string pushType = "alert";
    int priority = 10;
    std::string collapseId{};
    friend bool operator==(const CheckMessage&, const CheckMessage&) = default;
};
// "send": the composer's Send, or a recent push's "Send again"; answered with "sent".
struct SendMessage {
    nlohmann::json id{};  // as the check's
    std::string payload{};
    std::string pushType = "alert";
    int priority = 10;
    std::string collapseId{};
    std::string expiration{};  // as typed; empty: none
    friend bool operator==(const SendMessage&, const SendMessage&) = default;
};
// "sendFile": a file dropped on the phone, its name and text; answered with "sent".
struct SendFileMessage {
    nlohmann::json id{};  // as the check's
    std::string name;
    std::string text;
    friend bool operator==(const SendFileMessage&, const SendFileMessage&) = default;
};

using PageMessage =
    std::variant<TextTyped, NodeTapped, PermissionAnswered, HomePressed, AppIconTapped,
                 BannerTapped, NotificationsSwitched, NotificationCenterShown, NotificationOpened,
                 NotificationsCleared, RingSwitched, SideButtonPressed, LockScreenSwiped,
                 LockScreenTouched, LockScreenNotificationOpened, AppRemoved, AppInstalled,
                 FocusSwitched, ControlCenterShown, CriticalAlertsSwitched, CheckMessage,
                 SendMessage, SendFileMessage, StackExpanded, StackFolded, StackCleared>;

// What a page that sent a message that is not right hears back: nothing for the phone's
// messages (the message is ignored, and its reason logged), and for the composer's requests,
// whose page waits for their answer, "checked" or "sent" with the reason as its problem.
enum class PageAnswer { none, checked, sent };

// Why a text from the page is not one of its messages.
struct PageMessageError {
    std::string reason;  // in words; it may quote the message's type
    PageAnswer answer = PageAnswer::none;
    nlohmann::json id{};  // the composer's number for the request answered; null when none
    friend bool operator==(const PageMessageError&, const PageMessageError&) = default;
};

// Reads one message from the page, checking each member; unknown members are ignored. Not a
// message: not JSON, not an object, no "type" text, an unknown type, a member missing or of
// the wrong kind, a "setText" whose "id" is longer than any node's (kMaxNodeIdBytes).
Expected<PageMessage, PageMessageError> parsePageMessage(std::string_view text);

}  // namespace corvane
