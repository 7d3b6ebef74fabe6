#pragma once

#include <string>

namespace corvane {

// What a relay request carries, read by the caller when it sends: the screen's typed texts,
// the manager's token text and the device's texts.
struct RelayRequestTexts {
    std::string title{};
    std::string subtitle{};
    // Lowercase hex of the device token, or "No Token" before one arrived; sent unchanged.
    std::string deviceToken{};
    // The device's model name, such as iPhone, and its system version, such as 17.2.
    std::string deviceModel{};
    std::string systemVersion{};
};

}  // namespace corvane
