/*
 * Turns one JSON text from the page into a typed phone event, or into an error that says what is
 * wrong with it. parseBrowserMessage checks the outer shape and reads the type, then eventOf picks
 * the event and fetches its members through the typed readers. The first problem found ends the
 * parse and is passed up unchanged. No state is kept between messages, and whether an id refers to
 * something that exists is not checked here.
 */
#include "phone/BrowserMessage.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "phone/TextFieldLimit.h"

namespace corvane {

namespace {

using Json = nlohmann::json;

// For example, type tap, member id and kind text give: a "tap" message needs "id" as text.
Unexpected<Error> malformed(const std::string& type, const char* member, const char* kind) {
    return Unexpected{Error{"a \"" + type + "\" message needs \"" + member + "\" as " + kind}};
}

// A missing member and one of the wrong kind give the same error. Nothing is converted: the number
// 5 is refused, not read as "5".
Expected<std::string> textMember(const Json& message, const std::string& type, const char* member) {
    const auto found = message.find(member);
    if (found == message.end() || !found->is_string()) {
        return malformed(type, member, "text");
    }
    return found->get<std::string>();
}

// Takes JSON true or false alone; 0, 1 and "true" are refused.
Expected<bool> flagMember(const Json& message, const std::string& type, const char* member) {
    const auto found = message.find(member);
    if (found == message.end() || !found->is_boolean()) {
        return malformed(type, member, "true or false");
    }
    return found->get<bool>();
}

// The JSON parser stores whole numbers from 0 up as unsigned, so 7 passes while -7 and 7.0 are
// refused. A number too big for 64 bits is stored as floating point and is refused too, so the
// value never wraps.
Expected<std::uint64_t> countMember(const Json& message, const std::string& type,
                                    const char* member) {
    const auto found = message.find(member);
    if (found == message.end() || !found->is_number_unsigned()) {
        return malformed(type, member, "a whole number");
    }
    return found->get<std::uint64_t>();
}

// Compares the type exactly, including case. Members that an event doesn't use are ignored, so a
// "home" message with extra members is still valid.
Expected<PhoneEvent> eventOf(const Json& message, const std::string& type) {
    if (type == "setText") {
        auto id = textMember(message, type, "id");
        if (!id) {
            return Unexpected{id.error()};
        }
        // Counts bytes, not characters, and accepts an id of exactly the limit. Checking here
        // refuses an overlong id before the text is read.
        if (id->size() > kMaxNodeIdBytes) {
            return Unexpected{Error{"a \"setText\" message's \"id\" is longer than any node's"}};
        }
        auto text = textMember(message, type, "text");
        if (!text) {
            return Unexpected{text.error()};
        }
        return PhoneEvent{TextTyped{std::move(*id), std::move(*text)}};
    }
    if (type == "tap") {
        auto id = textMember(message, type, "id");
        if (!id) {
            return Unexpected{id.error()};
        }
        return PhoneEvent{NodeTapped{std::move(*id)}};
    }
    if (type == "alert") {
        const auto allow = flagMember(message, type, "allow");
        if (!allow) {
            return Unexpected{allow.error()};
        }
        return PhoneEvent{PermissionAnswered{*allow}};
    }
    if (type == "home") {
        return PhoneEvent{HomePressed{}};
    }
    if (type == "openApp") {
        return PhoneEvent{AppIconTapped{}};
    }
    if (type == "tapBanner") {
        const auto id = countMember(message, type, "id");
        if (!id) {
            return Unexpected{id.error()};
        }
        return PhoneEvent{BannerTapped{*id}};
    }
    if (type == "settings") {
        const auto allowed = flagMember(message, type, "notificationsAllowed");
        if (!allowed) {
            return Unexpected{allowed.error()};
        }
        return PhoneEvent{NotificationsSwitched{*allowed}};
    }
    if (type == "notificationCenter") {
        const auto shown = flagMember(message, type, "shown");
        if (!shown) {
            return Unexpected{shown.error()};
        }
        return PhoneEvent{NotificationCenterShown{*shown}};
    }
    if (type == "openNotification") {
        const auto id = countMember(message, type, "id");
        if (!id) {
            return Unexpected{id.error()};
        }
        return PhoneEvent{NotificationOpened{*id}};
    }
    if (type == "clearNotifications") {
        return PhoneEvent{NotificationsCleared{}};
    }
    if (type == "ringSwitch") {
        const auto silent = flagMember(message, type, "silent");
        if (!silent) {
            return Unexpected{silent.error()};
        }
        return PhoneEvent{RingSwitched{*silent}};
    }
    return Unexpected{Error{"unknown message type \"" + type + "\""}};
}

}  // namespace

Expected<PhoneEvent> parseBrowserMessage(std::string_view text) {
    // With exceptions off, bad input yields a discarded value, so a malformed message from the
    // page becomes an error result and not a throw.
    const Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        return Unexpected{Error{"the message is not JSON"}};
    }
    // Valid JSON need not be an object: 5 or [] parses well and is turned away here, before
    // members are looked up.
    if (!message.is_object()) {
        return Unexpected{Error{"the message is not a JSON object"}};
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        return Unexpected{Error{"the message has no \"type\" text"}};
    }
    return eventOf(message, type->get<std::string>());
}

}  // namespace corvane
