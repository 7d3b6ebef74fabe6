/*
 * Writes the service's messages as JSON text and reads them back. Reading starts at
 * json::readTypedObject, branches on the type and checks one member after another, returning at
 * the first bad one. The push, expired and replaced messages share a reader (pushMembers) and a
 * writer (pushText); they differ in the type and in replacedBy. On the way out, a payload's text
 * is spliced in behind the other members instead of being parsed again. Optional members with
 * nothing to tell are left out, and the readers accept their absence.
 */
#include "devicechannel/ServiceMessages.h"

#include <limits>
#include <optional>
#include <utility>

#include "devicechannel/MessageJson.h"

namespace corvane::devicechannel {

namespace {

// The member `name` when it is an integer within [min, max].
std::optional<std::int64_t> integerMember(const nlohmann::ordered_json& object, const char* name,
                                          std::int64_t min, std::int64_t max) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    // The JSON parser stores a number without a minus sign as unsigned, so this branch takes those
    // and the one below takes the negative ones. Comparing before the cast keeps
    // 9223372036854775808 from turning into a negative number that could pass. `min` counts only
    // when positive: cast to unsigned, a negative one would become huge and refuse values that are
    // in range.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(max) ||
            (min > 0 && value < static_cast<std::uint64_t>(min))) {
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
Expected<ServiceMessage, ProtocolError> tokenMessage(const nlohmann::ordered_json& object) {
    const std::string* topic = json::stringMember(object, "topic");
    if (topic == nullptr) {
        return Unexpected{json::badMember("BadTopic", "topic", "a string")};
    }
    const std::string* deviceToken = json::stringMember(object, "deviceToken");
    if (deviceToken == nullptr) {
        return Unexpected{json::badMember("BadDeviceToken", "deviceToken", "a string")};
    }
    // Both message types must begin with the topic and then the token: the two are strings, so a
    // swapped order would still compile.
    return Message{*topic, *deviceToken};
}

// The optional string member `name` into `into`; false when it is given but not a string.
bool readOptionalString(const nlohmann::ordered_json& object, const char* name, std::string& into) {
    // A missing member leaves `into` as it was. A null counts as given, so it is refused rather
    // than taken as missing; an empty string is accepted and reads the same as no member when
    // `into` started empty.
    if (!object.contains(name)) {
        return true;
    }
    const std::string* text = json::stringMember(object, name);
    if (text == nullptr) {
        return false;
    }
    into = *text;
    return true;
}

ProtocolError badOptionalMember(std::string reason, const char* name, const char* expected) {
    // Says "given but not" where json::badMember says "missing or not", since leaving out an
    // optional member is no error.
    return {std::move(reason), std::string("\"") + name + "\" is given but not " + expected};
}

// The members of "push", "expired" and "replaced".
Expected<PushMessage, ProtocolError> pushMembers(const nlohmann::ordered_json& object) {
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
    // The bounds are those of an int, so the cast below cannot change the value: 2147483648 is
    // refused here instead of wrapping.
    const auto priority = integerMember(object, "priority", std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max());
    if (!priority) {
        return Unexpected{json::badMember("BadPriority", "priority", "an int")};
    }
    push.priority = static_cast<int>(*priority);
    // Negative values pass. With the whole signed range allowed, the bounds turn away only
    // unsigned numbers above it.
    const auto expiration =
        integerMember(object, "expiration", std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
    if (!expiration) {
        return Unexpected{json::badMember("BadExpiration", "expiration", "a 64-bit integer")};
    }
    push.expiration = *expiration;
    if (!readOptionalString(object, "collapseId", push.collapseId)) {
        return Unexpected{badOptionalMember("BadCollapseId", "collapseId", "a string")};
    }
    const auto payload = object.find("payload");
    if (payload == object.end() || !payload->is_object()) {
        return Unexpected{json::badMember("BadPayload", "payload", "a JSON object")};
    }
    // Copies the object, since `object` is read-only here. The payload's text is then written anew
    // from it in compact form, with the members in the order they came.
    push.payload = Payload(*payload);
    if (object.contains("acceptedAt")) {
        const auto acceptedAt =
            integerMember(object, "acceptedAt", 0, std::numeric_limits<std::int64_t>::max());
        if (!acceptedAt) {
            return Unexpected{
                badOptionalMember("BadAcceptedAt", "acceptedAt", "a non-negative integer")};
        }
        push.acceptedAtMs = *acceptedAt;
    }
    if (object.contains("stored")) {
        const auto stored = object.find("stored");
        if (!stored->is_boolean()) {
            return Unexpected{badOptionalMember("BadStored", "stored", "a boolean")};
        }
        push.stored = stored->get<bool>();
    }
    return push;
}

Expected<ServiceMessage, ProtocolError> refusedMessage(const nlohmann::ordered_json& object) {
    RefusedMessage refused;
    const std::string* apnsId = json::stringMember(object, "apnsId");
    if (apnsId == nullptr) {
        return Unexpected{json::badMember("BadMessageId", "apnsId", "a string")};
    }
    refused.apnsId = *apnsId;
    // 100 and 599 pass, 99 and 600 do not; the range also makes the cast to int lossless.
    const auto status = integerMember(object, "status", 100, 599);
    if (!status) {
        return Unexpected{json::badMember("BadStatus", "status", "an HTTP status")};
    }
    refused.status = static_cast<int>(*status);
    const std::string* reason = json::stringMember(object, "reason");
    if (reason == nullptr) {
        return Unexpected{json::badMember("BadReason", "reason", "a string")};
    }
    refused.reason = *reason;
    const auto refusedAt =
        integerMember(object, "refusedAt", 0, std::numeric_limits<std::int64_t>::max());
    if (!refusedAt) {
        return Unexpected{json::badMember("BadRefusedAt", "refusedAt", "a non-negative integer")};
    }
    refused.refusedAtMs = *refusedAt;
    // Here these four are strings, unlike in a push, where priority and expiration are numbers:
    // "priority": 10 is refused with BadPriority, "priority": "10" is kept as it came. `into`
    // refers to members of `refused`, so the loop fills the result directly.
    const struct {
        const char* name;
        const char* reason;
        std::string& into;
    } headers[] = {{"pushType", "BadPushType", refused.pushType},
                   {"priority", "BadPriority", refused.priority},
                   {"collapseId", "BadCollapseId", refused.collapseId},
                   {"expiration", "BadExpiration", refused.expiration}};
    for (const auto& header : headers) {
        if (!readOptionalString(object, header.name, header.into)) {
            return Unexpected{badOptionalMember(header.reason, header.name, "a string")};
        }
    }
    // The payload may be missing, as toText leaves out an empty one; payloadSize below is required
    // either way.
    if (object.contains("payload")) {
        const auto payload = object.find("payload");
        if (!payload->is_object()) {
            return Unexpected{badOptionalMember("BadPayload", "payload", "a JSON object")};
        }
        refused.payload = Payload(*payload);
    }
    const auto payloadSize =
        integerMember(object, "payloadSize", 0, std::numeric_limits<std::int64_t>::max());
    if (!payloadSize) {
        return Unexpected{
            json::badMember("BadPayloadSize", "payloadSize", "a non-negative integer")};
    }
    refused.payloadSize = *payloadSize;
    // A count of 1 is accepted, although toText writes only counts above 1; 0 is refused.
    if (object.contains("coalesced")) {
        const auto coalesced =
            integerMember(object, "coalesced", 1, std::numeric_limits<std::int64_t>::max());
        if (!coalesced) {
            return Unexpected{badOptionalMember("BadCoalesced", "coalesced", "a positive integer")};
        }
        refused.coalesced = *coalesced;
    }
    return refused;
}

// `members` written out with `payload` (a JSON object's text) as the last member, byte for
// byte as the provider sent it.
std::string withPayload(const nlohmann::json& members, const std::string& payload) {
    // Dropping the closing brace reopens the object: {"type":"push"} with the payload {"a":1}
    // becomes {"type":"push","payload":{"a":1}}. The comma needs at least one member before it,
    // and `payload` must be a complete JSON value, since nothing here checks it.
    auto text = json::dump(members);
    text.pop_back();
    // One allocation of the final size: appending alone could leave twice that reserved, and
    // pushd queues these texts for devices that read slowly.
    constexpr std::string_view kPayloadMember = R"(,"payload":)";
    text.reserve(text.size() + kPayloadMember.size() + payload.size() + 1);
    text += kPayloadMember;
    text += payload;
    text += '}';
    return text;
}

std::string pushText(const char* type, const PushMessage& message,
                     nlohmann::json members = nlohmann::json::object()) {
    // `members` brings what only one type has, such as replacedBy. The shared members are merged
    // over it and win if a name occurs in both.
    members.update({{"type", type},
                    {"apnsId", message.apnsId},
                    {"topic", message.topic},
                    {"pushType", message.pushType},
                    {"priority", message.priority},
                    {"expiration", message.expiration}});
    // An empty collapseId, an acceptedAt of 0 and a false `stored` mean there is nothing to tell,
    // so those members are left out.
    if (!message.collapseId.empty()) {
        members["collapseId"] = message.collapseId;
    }
    if (message.acceptedAtMs != 0) {
        members["acceptedAt"] = message.acceptedAtMs;
    }
    if (message.stored) {
        members["stored"] = true;
    }
    return withPayload(members, message.payload.text());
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
    return pushText("push", message);
}

std::string toText(const ExpiredMessage& message) {
    return pushText("expired", message.push);
}

std::string toText(const ReplacedMessage& message) {
    return pushText("replaced", message.push, {{"replacedBy", message.replacedBy}});
}

std::string toText(const RefusedMessage& message) {
    nlohmann::json members = {{"type", "refused"},
                              {"apnsId", message.apnsId},
                              {"status", message.status},
                              {"reason", message.reason},
                              {"refusedAt", message.refusedAtMs},
                              {"payloadSize", message.payloadSize}};
    const std::pair<const char*, const std::string*> headers[] = {
        {"pushType", &message.pushType},
        {"priority", &message.priority},
        {"collapseId", &message.collapseId},
        {"expiration", &message.expiration}};
    for (const auto& [name, value] : headers) {
        if (!value->empty()) {
            members[name] = *value;
        }
    }
    if (message.coalesced > 1) {
        members["coalesced"] = message.coalesced;
    }
    // With an empty text, withPayload would leave nothing after "payload": and the result would
    // not be JSON.
    if (message.payload.empty()) {
        return json::dump(members);
    }
    return withPayload(members, message.payload.text());
}

std::string toText(const ErrorMessage& message) {
    return json::dump({{"type", "error"}, {"reason", message.reason}});
}

std::string toText(const ServiceMessage& message) {
    // As with the device's messages, each alternative needs its own overload, or the call would
    // convert it back to the variant and recurse without end.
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
    // The shared members are checked first, so a "replaced" message with both a bad topic and a
    // bad replacedBy is reported as BadTopic.
    if (type == "push" || type == "expired" || type == "replaced") {
        auto push = pushMembers(object);
        if (!push) {
            return Unexpected{std::move(push).error()};
        }
        if (type == "expired") {
            return ExpiredMessage{std::move(*push)};
        }
        if (type == "replaced") {
            const std::string* replacedBy = json::stringMember(object, "replacedBy");
            if (replacedBy == nullptr) {
                return Unexpected{json::badMember("BadReplacedBy", "replacedBy", "a string")};
            }
            return ReplacedMessage{std::move(*push), *replacedBy};
        }
        // `*push` is not itself a local variable, so without the move the message and its payload
        // would be copied.
        return std::move(*push);
    }
    if (type == "refused") {
        return refusedMessage(object);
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
