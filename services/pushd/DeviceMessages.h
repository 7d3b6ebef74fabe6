#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "pushd/Notification.h"

namespace corvane::pushd {

// The device channel's JSON text messages (see README.md).

struct RegisterMessage {
    std::string deviceId;
    std::string topic;
};
struct AckMessage {
    std::string apnsId;
};
struct ResetMessage {
    std::string topic;
};
struct BadMessage {
    std::string reason;
};
using DeviceMessage = std::variant<RegisterMessage, AckMessage, ResetMessage, BadMessage>;

inline constexpr std::size_t kMaxDeviceIdSize = 128;

DeviceMessage parseDeviceMessage(std::string_view text);

std::string registeredMessage(std::string_view topic, std::string_view deviceToken);
std::string unregisteredMessage(std::string_view topic, std::string_view deviceToken);
// `notification.payload` must be a JSON object (the provider API lets no other through).
std::string pushMessage(const Notification& notification);
std::string errorMessage(std::string_view reason);

}  // namespace corvane::pushd
