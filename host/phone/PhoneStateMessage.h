#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "phone/PhoneState.h"

namespace corvane {

struct PhoneDevice {
    std::string model;
    std::string systemVersion;
};

// What the page draws besides the phone's state: the device, the app's evaluated view tree
// and the pasteboard.
struct PhonePageExtras {
    const PhoneDevice& device;
    const nlohmann::json& tree;
    const std::optional<std::string>& pasteboard;
};

// The "phone" message the page draws from (host/README.md shows it).
std::string phoneStateMessage(const PhoneState& state, const PhonePageExtras& extras);

}  // namespace corvane
