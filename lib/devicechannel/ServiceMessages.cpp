#include "devicechannel/ServiceMessages.h"

#include <limits>
#include <optional>

#include "devicechannel/MessageJson.h"

namespace corvane::devicechannel {

namespace {

// The member `name` when it is an integer within [min, max].
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* name,
                                          std::int64_t min, std::int64_t max) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(max)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    const auto value = found->get<std::int64_t>();
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// A token message: "registered" or "unregistered".
template <typename Message>
Expected<ServiceMessage, ProtocolError> tokenMessage(const nlohmann::json& object) {
    const std::string* topic = json::stringMember(object, "topic");
    if (topic == nullptr) {
        return Unexpected{json::badMember("BadTopic", "topic", "a string")};
    }
    const std::string* deviceToken = json::stringMember(object, "deviceToken");
    if (deviceToken == nullptr) {
        return Unexpected{json::badMember("BadDeviceToken", "deviceToken", "a string")};
    }
    return Message{*topic, *deviceToken};
}

Expected<ServiceMessage, ProtocolError> pushMessage(const nlohmann::json& object) {
    PushMessage push;
    const std::string* apnsId = json::stringMember(object, "apnsId");
    if (apnsId == nullptr) {
        return Unexpected{json::badMember("BadMessageId", "apnsId", "a string")};
    }
    push.apnsId = *apnsId;
    const std::string* topic = json::stringMember(object, "topic");
    if (topic == nullptr) {
        return Unexpected{json::badMember("BadTopic", "topic", "a string")};
    }
    push.topic = *topic;
    const std::string* pushType = json::stringMember(object, "pushType");
    if (pushType == nullptr) {
        return Unexpected{json::badMember("BadPushType", "pushType", "a string")};
    }
    push.pushType = *pushType;
    const auto priority = integerMember(object, "priority", std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max());
    if (!priority) {
        return Unexpected{json::badMember("BadPriority", "priority", "an int")};
    }
    push.priority = static_cast<int>(*priority);
    const auto expiration =
        integerMember(object, "expiration", std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
    if (!expiration) {
        return Unexpected{json::badMember("BadExpiration", "expiration", "a 64-bit integer")};
    }
    push.expiration = *expiration;
    if (object.contains("collapseId")) {
        const std::string* collapseId = json::stringMember(object, "collapseId");
        if (collapseId == nullptr) {
            return Unexpected{
                ProtocolError{"BadCollapseId", "\"collapseId\" is given but not a string"}};
        }
        push.collapseId = *collapseId;
    }
    const auto payload = object.find("payload");
    if (payload == object.end() || !payload->is_object()) {
        return Unexpected{json::badMember("BadPayload", "payload", "a JSON object")};
    }
    push.payload = json::dump(*payload);
    return push;
}

}  // namespace

std::string toText(const RegisteredMessage& message) {
    return json::dump(
        {{"type", "registered"}, {"topic", message.topic}, {"deviceToken", message.deviceToken}});
}

std::string toText(const UnregisteredMessage& message) {
    return json::dump(
        {{"type", "unregistered"}, {"topic", message.topic}, {"deviceToken", message.deviceToken}});
}

std::string toText(const PushMessage& message) {
    nlohmann::json members = {{"type", "push"},
                              {"apnsId", message.apnsId},
                              {"topic", message.topic},
                              {"pushType", message.pushType},
                              {"priority", message.priority},
                              {"expiration", message.expiration}};
    if (!message.collapseId.empty()) {
        members["collapseId"] = message.collapseId;
    }
    // The payload goes out byte for byte as the provider sent it, as the last member.
    auto text = json::dump(members);
    text.pop_back();
    text += R"(,"payload":)";
    text += message.payload;
    text += '}';
    return text;
}

std::string toText(const ErrorMessage& message) {
    return json::dump({{"type", "error"}, {"reason", message.reason}});
}

std::string toText(const ServiceMessage& message) {
    return std::visit([](const auto& alternative) { return toText(alternative); }, message);
}

Expected<ServiceMessage, ProtocolError> parseServiceMessage(std::string_view text) {
    auto read = json::readTypedObject(text);
    if (!read) {
        return Unexpected{std::move(read).error()};
    }
    const auto& [object, type] = *read;
    if (type == "registered") {
        return tokenMessage<RegisteredMessage>(object);
    }
    if (type == "unregistered") {
        return tokenMessage<UnregisteredMessage>(object);
    }
    if (type == "push") {
        return pushMessage(object);
    }
    if (type == "error") {
        const std::string* reason = json::stringMember(object, "reason");
        if (reason == nullptr) {
            return Unexpected{json::badMember("BadReason", "reason", "a string")};
        }
        return ErrorMessage{*reason};
    }
    return Unexpected{json::unknownType()};
}

}  // namespace corvane::devicechannel
