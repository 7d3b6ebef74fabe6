#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "devicechannel/ProtocolError.h"
#include "expected/Expected.h"

namespace corvane::devicechannel {

// What the push service sends a device: JSON text messages, one object each, told apart by
// their "type" (services/pushd/README.md lists them).

// The device's token for `topic`, in hex, the answer to "register".
struct RegisteredMessage {
    std::string topic;
    std::string deviceToken;

    bool operator==(const RegisteredMessage&) const = default;
};
// The retired token for `topic`, the answer to "reset".
struct UnregisteredMessage {
    std::string topic;
    std::string deviceToken;

    bool operator==(const UnregisteredMessage&) const = default;
};
// One push, which the device acknowledges with "ack".
struct PushMessage {
    std::string apnsId;
    std::string topic;
    std::string pushType;
    int priority = 10;
    std::int64_t expiration = 0;  // UNIX seconds; 0 when it was for delivery at once
    std::string collapseId;       // empty when the provider gave none (then not sent)
    // A JSON object's text. It goes out byte for byte; parsing gives it in nlohmann's form.
    std::string payload;

    bool operator==(const PushMessage&) const = default;
};
// A message of the device was refused (`reason` as in ProtocolError, or the service's own:
// NotRegistered, DeviceIdChanged, InternalError).
struct ErrorMessage {
    std::string reason;

    bool operator==(const ErrorMessage&) const = default;
};

using ServiceMessage =
    std::variant<RegisteredMessage, UnregisteredMessage, PushMessage, ErrorMessage>;

std::string toText(const RegisteredMessage& message);
std::string toText(const UnregisteredMessage& message);
// `message.payload` must be a JSON object's text (the provider API lets no other through).
std::string toText(const PushMessage& message);
std::string toText(const ErrorMessage& message);
std::string toText(const ServiceMessage& message);

// Reads one message from the push service, checking each member's type; unknown members are
// ignored. Reasons: BadMessage (not a JSON object with a string "type"), UnknownType, and
// Bad<Member> for a member that is missing or of the wrong type (BadMessageId for "apnsId").
Expected<ServiceMessage, ProtocolError> parseServiceMessage(std::string_view text);

}  // namespace corvane::devicechannel
