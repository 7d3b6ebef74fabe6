#include "phone/PageMessages.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "phone/TextFieldLimit.h"

namespace corvane {

namespace {

using Json = nlohmann::json;
using Parsed = Expected<PageMessage, PageMessageError>;

Unexpected<PageMessageError> notAMessage(std::string reason) {
    return Unexpected{PageMessageError{.reason = std::move(reason)}};
}

Unexpected<PageMessageError> malformed(const std::string& type, const char* member,
                                       const char* kind) {
    return notAMessage("a \"" + type + "\" message needs \"" + member + "\" as " + kind);
}

// A member of the message as text, true or false, or a whole number; none when it is missing or
// of another kind.
const std::string* pageText(const Json& message, const char* member) {
    const auto found = message.find(member);
    return found != message.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                        : nullptr;
}

std::optional<bool> pageFlag(const Json& message, const char* member) {
    const auto found = message.find(member);
    return found != message.end() && found->is_boolean() ? std::optional(found->get<bool>())
                                                         : std::nullopt;
}

std::optional<std::uint64_t> pageCount(const Json& message, const char* member) {
    const auto found = message.find(member);
    return found != message.end() && found->is_number_unsigned()
               ? std::optional(found->get<std::uint64_t>())
               : std::nullopt;
}

// What the user does to the phone: the event, or why the message is not one.
template <typename Event>
Parsed withText(const Json& message, const std::string& type, const char* member) {
    const std::string* text = pageText(message, member);
    if (text == nullptr) {
        return malformed(type, member, "text");
    }
    return PageMessage{Event{*text}};
}

template <typename Event>
Parsed withFlag(const Json& message, const std::string& type, const char* member) {
    const auto flag = pageFlag(message, member);
    if (!flag) {
        return malformed(type, member, "true or false");
    }
    return PageMessage{Event{*flag}};
}

template <typename Event>
Parsed withCount(const Json& message, const std::string& type, const char* member) {
    const auto count = pageCount(message, member);
    if (!count) {
        return malformed(type, member, "a whole number");
    }
    return PageMessage{Event{*count}};
}

Parsed textTyped(const Json& message) {
    const std::string* id = pageText(message, "id");
    if (id == nullptr) {
        return malformed("setText", "id", "text");
    }
    if (id->size() > kMaxNodeIdBytes) {
        return notAMessage("a \"setText\" message's \"id\" is longer than any node's");
    }
    const std::string* text = pageText(message, "text");
    if (text == nullptr) {
        return malformed("setText", "text", "text");
    }
    return PageMessage{TextTyped{*id, *text}};
}

// The composer's requests. Only a number goes back as their id: the page numbers them.
Json requestId(const Json& message) {
    const auto id = message.find("id");
    return id != message.end() && id->is_number() ? *id : Json();
}

std::string textOr(const Json& message, const char* member, std::string fallback) {
    const std::string* text = pageText(message, member);
    return text != nullptr ? *text : std::move(fallback);
}

int priorityOf(const Json& message) {
    const auto priority = message.find("priority");
    return priority != message.end() && priority->is_number_integer() ? priority->get<int>() : 10;
}

// A request that is not right is answered all the same: its page waits for the answer.
Unexpected<PageMessageError> badRequest(std::string reason, PageAnswer answer, Json id) {
    return Unexpected{
        PageMessageError{.reason = std::move(reason), .answer = answer, .id = std::move(id)}};
}

Parsed checkMessage(const Json& message) {
    CheckMessage check{.id = requestId(message)};
    const std::string* payload = pageText(message, "payload");
    if (payload == nullptr) {
        return badRequest("a \"check\" message needs \"payload\" as text", PageAnswer::checked,
                          std::move(check.id));
    }
    check.payload = *payload;
    check.pushType = textOr(message, "pushType", "alert");
    check.priority = priorityOf(message);
    check.collapseId = textOr(message, "collapseId", "");
    return PageMessage{std::move(check)};
}

Parsed sendMessage(const Json& message) {
    SendMessage send{.id = requestId(message)};
    const std::string* payload = pageText(message, "payload");
    if (payload == nullptr) {
        return badRequest("a \"send\" message needs \"payload\" as text", PageAnswer::sent,
                          std::move(send.id));
    }
    send.payload = *payload;
    send.pushType = textOr(message, "pushType", "alert");
    send.priority = priorityOf(message);
    send.collapseId = textOr(message, "collapseId", "");
    send.expiration = textOr(message, "expiration", "");
    return PageMessage{std::move(send)};
}

Parsed sendFileMessage(const Json& message) {
    const std::string* name = pageText(message, "name");
    const std::string* text = pageText(message, "text");
    if (name == nullptr || text == nullptr) {
        return badRequest("a \"sendFile\" message needs \"name\" and \"text\" as text",
                          PageAnswer::sent, requestId(message));
    }
    return PageMessage{SendFileMessage{.id = requestId(message), .name = *name, .text = *text}};
}

Parsed messageOf(const Json& message, const std::string& type) {
    if (type == "setText") {
        return textTyped(message);
    }
    if (type == "tap") {
        return withText<NodeTapped>(message, type, "id");
    }
    if (type == "alert") {
        return withFlag<PermissionAnswered>(message, type, "allow");
    }
    if (type == "home") {
        return PageMessage{HomePressed{}};
    }
    if (type == "openApp") {
        return PageMessage{AppIconTapped{}};
    }
    if (type == "tapBanner") {
        return withCount<BannerTapped>(message, type, "id");
    }
    if (type == "settings") {
        return withFlag<NotificationsSwitched>(message, type, "notificationsAllowed");
    }
    if (type == "notificationCenter") {
        return withFlag<NotificationCenterShown>(message, type, "shown");
    }
    if (type == "openNotification") {
        return withCount<NotificationOpened>(message, type, "id");
    }
    if (type == "clearNotifications") {
        return PageMessage{NotificationsCleared{}};
    }
    if (type == "expandStack") {
        return withText<StackExpanded>(message, type, "threadId");
    }
    if (type == "foldStack") {
        return withText<StackFolded>(message, type, "threadId");
    }
    if (type == "clearStack") {
        return withText<StackCleared>(message, type, "threadId");
    }
    if (type == "ringSwitch") {
        return withFlag<RingSwitched>(message, type, "silent");
    }
    if (type == "sideButton") {
        return PageMessage{SideButtonPressed{}};
    }
    if (type == "unlock") {
        return PageMessage{LockScreenSwiped{}};
    }
    if (type == "lockScreenTouched") {
        return PageMessage{LockScreenTouched{}};
    }
    if (type == "openLockScreenNotification") {
        return withCount<LockScreenNotificationOpened>(message, type, "id");
    }
    if (type == "removeApp") {
        return PageMessage{AppRemoved{}};
    }
    if (type == "installApp") {
        return PageMessage{AppInstalled{}};
    }
    if (type == "focus") {
        return withFlag<FocusSwitched>(message, type, "on");
    }
    if (type == "controlCenter") {
        return withFlag<ControlCenterShown>(message, type, "shown");
    }
    if (type == "criticalAlerts") {
        return withFlag<CriticalAlertsSwitched>(message, type, "allowed");
    }
    if (type == "check") {
        return checkMessage(message);
    }
    if (type == "send") {
        return sendMessage(message);
    }
    if (type == "sendFile") {
        return sendFileMessage(message);
    }
    return notAMessage("unknown message type \"" + type + "\"");
}

}  // namespace

Expected<PageMessage, PageMessageError> parsePageMessage(std::string_view text) {
    const Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        return notAMessage("the message is not JSON");
    }
    if (!message.is_object()) {
        return notAMessage("the message is not a JSON object");
    }
    const std::string* type = pageText(message, "type");
    if (type == nullptr) {
        return notAMessage("the message has no \"type\" text");
    }
    return messageOf(message, *type);
}

}  // namespace corvane
