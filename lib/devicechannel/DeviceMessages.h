#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "devicechannel/ProtocolError.h"
#include "expected/Expected.h"

namespace corvane::devicechannel {

// What a device sends the push service: JSON text messages, one object each, told apart by
// their "type" (services/pushd/README.md lists them).

// Asks for the device's token for `topic`; answered with "registered".
struct RegisterMessage {
    std::string deviceId;
    std::string topic;

    bool operator==(const RegisterMessage&) const = default;
};
// Confirms that the push `apnsId` arrived.
struct AckMessage {
    std::string apnsId;

    bool operator==(const AckMessage&) const = default;
};
// Retires the device's token for `topic`; answered with "unregistered".
struct ResetMessage {
    std::string topic;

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
// "type"), UnknownType, BadDeviceId, BadTopic, BadMessageId.
Expected<DeviceMessage, ProtocolError> parseDeviceMessage(std::string_view text);

}  // namespace corvane::devicechannel
