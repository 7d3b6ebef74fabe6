/*
 * Writes a device's messages as JSON text and reads them back. The builders fill a JSON object and
 * leave the text to json::dump; the variant overload hands over to the builder of the alternative
 * it holds. The parser gets the object and its type from json::readTypedObject, then one branch
 * per type checks the members in a fixed order and returns at the first bad one, so an error names
 * a single member.
 */
#include "devicechannel/DeviceMessages.h"

#include <algorithm>

#include "devicechannel/MessageJson.h"

namespace corvane::devicechannel {

namespace {

// The member `name` when it is 1 to `maxSize` printable ASCII characters with no spaces.
const std::string* printableIdMember(const nlohmann::ordered_json& object, const char* name,
                                     std::size_t maxSize) {
    const std::string* text = json::stringMember(object, name);
    // The size counts bytes. A byte of 0x80 or above, as in UTF-8 text, fails on either kind of
    // char: as a negative number it is not above ' ', and as a positive one it is not below 0x7F.
    if (text == nullptr || text->empty() || text->size() > maxSize ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c > ' ' && c < 0x7F; })) {
        return nullptr;
    }
    return text;
}

// These texts repeat kMaxDeviceIdSize and kMaxTopicSize in words, so they change together with
// them.
constexpr const char* kDeviceIdRule = "1-128 printable characters without spaces";
constexpr const char* kTopicRule = "1-255 printable characters without spaces";

}  // namespace

std::string toText(const RegisterMessage& message) {
    nlohmann::json text = {
        {"type", "register"}, {"deviceId", message.deviceId}, {"topic", message.topic}};
    // Development goes without the member, as from a device that predates it.
    if (message.environment != kDevelopment) {
        text["environment"] = message.environment;
    }
    return json::dump(text);
}

std::string toText(const AckMessage& message) {
    return json::dump({{"type", "ack"}, {"apnsId", message.apnsId}});
}

std::string toText(const ResetMessage& message) {
    nlohmann::json text = {{"type", "reset"}, {"topic", message.topic}};
    // Presence decides, not the value: a time of 0 is written too.
    if (message.unregisteredAt) {
        text["unregisteredAt"] = *message.unregisteredAt;
    }
    return json::dump(text);
}

std::string toText(const DeviceMessage& message) {
    // A new alternative needs its own overload: without one it would convert back to the variant,
    // and this function would call itself without end.
    return std::visit([](const auto& alternative) { return toText(alternative); }, message);
}

Expected<DeviceMessage, ProtocolError> parseDeviceMessage(std::string_view text) {
    auto read = json::readTypedObject(text);
    if (!read) {
        return Unexpected{std::move(read).error()};
    }
    const auto& [object, type] = *read;
    if (type == "register") {
        const std::string* deviceId = printableIdMember(object, "deviceId", kMaxDeviceIdSize);
        if (deviceId == nullptr) {
            return Unexpected{json::badMember("BadDeviceId", "deviceId", kDeviceIdRule)};
        }
        const std::string* topic = printableIdMember(object, "topic", kMaxTopicSize);
        if (topic == nullptr) {
            return Unexpected{json::badMember("BadTopic", "topic", kTopicRule)};
        }
        std::string environment = kDevelopment;
        if (const auto given = object.find("environment"); given != object.end()) {
            // A value that is not a string, such as null or 1, differs from both names and is
            // refused here, so the get below always finds a string.
            if (*given != kDevelopment && *given != kProduction) {
                return Unexpected{json::badMember("BadEnvironment", "environment",
                                                  "\"development\" or \"production\"")};
            }
            environment = given->get<std::string>();
        }
        return RegisterMessage{*deviceId, *topic, std::move(environment)};
    }
    if (type == "ack") {
        const std::string* apnsId = json::stringMember(object, "apnsId");
        if (apnsId == nullptr) {
            return Unexpected{json::badMember("BadMessageId", "apnsId", "a string")};
        }
        return AckMessage{*apnsId};
    }
    if (type == "reset") {
        const std::string* topic = printableIdMember(object, "topic", kMaxTopicSize);
        if (topic == nullptr) {
            return Unexpected{json::badMember("BadTopic", "topic", kTopicRule)};
        }
        std::optional<std::int64_t> unregisteredAt;
        if (const auto given = object.find("unregisteredAt"); given != object.end()) {
            // 1.0 is not an integer to the JSON library and is refused. A number above the signed
            // range, such as 9223372036854775808, turns negative in the conversion and is refused
            // by the same test as -1.
            if (!given->is_number_integer() || given->get<std::int64_t>() < 0) {
                return Unexpected{json::badMember("BadUnregisteredAt", "unregisteredAt",
                                                  "a whole number of milliseconds")};
            }
            unregisteredAt = given->get<std::int64_t>();
        }
        return ResetMessage{*topic, unregisteredAt};
    }
    return Unexpected{json::unknownType()};
}

}  // namespace corvane::devicechannel
