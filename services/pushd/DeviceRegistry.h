#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pushd/TokenStateFile.h"

namespace corvane::pushd {

// The device tokens the push service issued: one active token per device and topic, stable
// until the device resets it, kept in the state directory when there is one.
class DeviceRegistry {
  public:
    // Opens the registry of `stateDirectory` (made when missing), or an in-memory one when
    // none is given. None, with a reason, when the stored state cannot be read.
    static std::optional<DeviceRegistry> open(
        const std::optional<std::filesystem::path>& stateDirectory, std::string& error);

    struct Issued {
        std::string deviceToken;
        std::string error;  // set, and no token issued, when the state could not be saved
    };
    // The device's token for `topic`, issued now if it has none.
    Issued registerDevice(const std::string& deviceId, const std::string& topic);

    struct Reset {
        std::optional<std::string> previousToken;  // none when the device had no token
        std::string error;
    };
    // Retires the device's token for `topic`; pushes to it are Unregistered from `nowMs` on.
    Reset resetDevice(const std::string& deviceId, const std::string& topic, std::int64_t nowMs);

    const TokenRecord* find(std::string_view deviceToken) const;

  private:
    DeviceRegistry() = default;
    bool save(std::string& error) const;
    void index();

    std::optional<TokenStateFile> file_;
    std::vector<TokenRecord> records_;
    std::map<std::string, std::size_t, std::less<>> byToken_;
    std::map<std::pair<std::string, std::string>, std::size_t> activeByDevice_;
};

// True for the text form of a device token: 64 hexadecimal digits.
bool isDeviceTokenText(std::string_view text);

}  // namespace corvane::pushd
