#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "devicechannel/Payload.h"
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
    // A JSON object. Its text goes out byte for byte; read from a message, it is compact, its
    // members in the order they came, and parsed.
    Payload payload;
    // When pushd accepted it, in UNIX milliseconds; 0 when not known (then not sent), as from a
    // push service that predates the member.
    std::int64_t acceptedAtMs = 0;
    // It was kept while the device was away and comes with the device's registration (sent
    // only when true).
    bool stored = false;

    bool operator==(const PushMessage&) const = default;
};
// A push whose expiration passed before the absent device came back, or one with expiration 0
// that came while it was away (then not `stored`): it is not delivered. Its members are a
// push's, under the type "expired".
struct ExpiredMessage {
    PushMessage push;

    bool operator==(const ExpiredMessage&) const = default;
};
// A push that was kept for the absent device and then gave way to a later one (the service
// keeps one per token): it is not delivered. A push's members, under the type "replaced", and
// the later push's id.
struct ReplacedMessage {
    PushMessage push;
    std::string replacedBy;

    bool operator==(const ReplacedMessage&) const = default;
};
// A push aimed at one of the device's tokens that the provider API refused, with the answer's
// status and reason. The headers are as the provider gave them (empty when absent, then not
// sent); `payload` is the body when it is a JSON object of at most kMaxRefusedPayloadSize bytes,
// empty otherwise (then not sent); `payloadSize` counts the whole body. Refusals that anyone can
// cause (no valid provider token) come at a bounded rate: one message may then stand for
// `coalesced` refusals of the same reason, showing the latest of them.
struct RefusedMessage {
    std::string apnsId;
    int status = 400;
    std::string reason;
    std::int64_t refusedAtMs = 0;  // UNIX milliseconds
    std::string pushType;
    std::string priority;
    std::string collapseId;
    std::string expiration;
    Payload payload;
    std::int64_t payloadSize = 0;
    std::int64_t coalesced = 1;  // sent only when more than one

    bool operator==(const RefusedMessage&) const = default;
};

// The largest body a refusal carries: the largest any push may have (VoIP's).
inline constexpr std::size_t kMaxRefusedPayloadSize = 5120;
// A message of the device was refused (`reason` as in ProtocolError, or the service's own:
// NotRegistered, DeviceIdChanged, InternalError).
struct ErrorMessage {
    std::string reason;

    bool operator==(const ErrorMessage&) const = default;
};

using ServiceMessage = std::variant<RegisteredMessage, UnregisteredMessage, PushMessage,
                                    ExpiredMessage, ReplacedMessage, RefusedMessage, ErrorMessage>;

std::string toText(const RegisteredMessage& message);
std::string toText(const UnregisteredMessage& message);
// `message.payload` must be a JSON object's text (the provider API lets no other through).
std::string toText(const PushMessage& message);
std::string toText(const ExpiredMessage& message);
std::string toText(const ReplacedMessage& message);
// `message.payload` must be empty or a JSON object's text.
std::string toText(const RefusedMessage& message);
std::string toText(const ErrorMessage& message);
std::string toText(const ServiceMessage& message);

// Reads one message from the push service, checking each member's type; unknown members are
// ignored. Reasons: BadMessage (not a JSON object with a string "type"), UnknownType, and
// Bad<Member> for a member that is missing or of the wrong type (BadMessageId for "apnsId").
Expected<ServiceMessage, ProtocolError> parseServiceMessage(std::string_view text);

}  // namespace corvane::devicechannel
