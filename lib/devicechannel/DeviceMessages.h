#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "devicechannel/ProtocolError.h"
#include "expected/Expected.h"

namespace corvane::devicechannel {

// What a device sends the push service: JSON text messages, one object each, told apart by
// their "type" (services/pushd/README.md lists them).

// The push service's environments, by the names on the wire.
inline constexpr const char* kDevelopment = "development";
inline constexpr const char* kProduction = "production";

// Asks for the device's token for `topic` in `environment` (kDevelopment or kProduction; a
// message without the member is for development); answered with "registered".
struct RegisterMessage {
    std::string deviceId;
    std::string topic;
    std::string environment = kDevelopment;

    bool operator==(const RegisterMessage&) const = default;
};
// Confirms that the push `apnsId` arrived.
struct AckMessage {
    std::string apnsId;

    bool operator==(const AckMessage&) const = default;
};
// Retires the device's token for `topic`; answered with "unregistered". `unregisteredAt`
// (UNIX milliseconds, when given) is when the device let it go, such as the moment its app was
// removed while the device could not reach the service; pushes to the token are refused from
// then on (the service's own time when it is later, or not given).
struct ResetMessage {
    std::string topic;
    std::optional<std::int64_t> unregisteredAt{};

    bool operator==(const ResetMessage&) const = default;
};

using DeviceMessage = std::variant<RegisterMessage, AckMessage, ResetMessage>;

// Device ids and topics are 1 to this many printable ASCII characters, with no spaces.
inline constexpr std::size_t kMaxDeviceIdSize = 128;
inline constexpr std::size_t kMaxTopicSize = 255;

std::string toText(const RegisterMessage& message);
std::string toText(const AckMessage& message);
std::string toText(const ResetMessage& message);
std::string toText(const DeviceMessage& message);

// Reads one message from a device, checking each member; unknown members are ignored. The
// error's reason is what pushd answers with: BadMessage (not a JSON object with a string
// "type"), UnknownType, BadDeviceId, BadTopic, BadEnvironment, BadMessageId,
// BadUnregisteredAt.
Expected<DeviceMessage, ProtocolError> parseDeviceMessage(std::string_view text);

}  // namespace corvane::devicechannel
