/*
 * Turns the device channel's JSON text into typed messages and builds the texts sent back.
 * parseDeviceMessage reports bad input as a BadMessage whose reason is a short fixed word, so a
 * caller has one variant to visit and no parse exception to catch. The builders let the JSON
 * library do the quoting, except that pushMessage splices the payload in as raw text.
 */
#include "pushd/DeviceMessages.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace corvane::pushd {

namespace {

// A missing member and one of another type give the same empty result, so callers need one test
// for both.
std::optional<std::string> stringMember(const nlohmann::json& message, const char* name) {
    const auto found = message.find(name);
    if (found == message.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Lets through the characters '!' to '~' only. Bytes from 0x80 up fail one of the two comparisons
// whether char is signed (negative, so not above the space) or unsigned (not below 0x7F).
bool isPrintableId(const std::string& text, std::size_t maxSize) {
    return !text.empty() && text.size() <= maxSize &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

DeviceMessage parseDeviceMessage(std::string_view text) {
    // The last argument turns exceptions off: malformed text gives a discarded value, tested on
    // the next line.
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return BadMessage{"BadMessage"};
    }
    const auto type = stringMember(message, "type");
    if (!type) {
        return BadMessage{"BadMessage"};
    }
    if (*type == "register") {
        auto deviceId = stringMember(message, "deviceId");
        auto topic = stringMember(message, "topic");
        // The device id is checked before the topic, so a message with both wrong is answered with
        // BadDeviceId.
        if (!deviceId || !isPrintableId(*deviceId, kMaxDeviceIdSize)) {
            return BadMessage{"BadDeviceId"};
        }
        if (!topic || !isPrintableId(*topic, 255)) {
            return BadMessage{"BadTopic"};
        }
        return RegisterMessage{std::move(*deviceId), std::move(*topic)};
    }
    if (*type == "ack") {
        // Any string is taken as the id, even an empty one; its form is not checked here.
        auto apnsId = stringMember(message, "apnsId");
        if (!apnsId) {
            return BadMessage{"BadMessageId"};
        }
        return AckMessage{std::move(*apnsId)};
    }
    if (*type == "reset") {
        auto topic = stringMember(message, "topic");
        if (!topic || !isPrintableId(*topic, 255)) {
            return BadMessage{"BadTopic"};
        }
        return ResetMessage{std::move(*topic)};
    }
    return BadMessage{"UnknownType"};
}

std::string registeredMessage(std::string_view topic, std::string_view deviceToken) {
    return nlohmann::json{{"type", "registered"}, {"topic", topic}, {"deviceToken", deviceToken}}
        .dump();
}

std::string unregisteredMessage(std::string_view topic, std::string_view deviceToken) {
    return nlohmann::json{{"type", "unregistered"}, {"topic", topic}, {"deviceToken", deviceToken}}
        .dump();
}

std::string pushMessage(const Notification& notification) {
    nlohmann::json message = {{"type", "push"},
                              {"apnsId", notification.apnsId},
                              {"topic", notification.topic},
                              {"pushType", notification.pushType},
                              {"priority", notification.priority},
                              {"expiration", notification.expiration}};
    // An empty collapse id means there is none, and the member is left out instead of sent empty.
    if (!notification.collapseId.empty()) {
        message["collapseId"] = notification.collapseId;
    }
    // The payload is a JSON object the provider API already checked; it goes out byte for
    // byte as the provider sent it. A collapse id that is not UTF-8 is sent with replacements.
    auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Takes off the closing brace so that the payload can follow as one more member:
    // {"type":"push"} would become {"type":"push","payload":{...}}. This relies on the object
    // never being empty, or the comma would have nothing before it.
    text.pop_back();
    text += R"(,"payload":)";
    text += notification.payload;
    text += '}';
    return text;
}

std::string errorMessage(std::string_view reason) {
    return nlohmann::json{{"type", "error"}, {"reason", reason}}.dump();
}

}  // namespace corvane::pushd
