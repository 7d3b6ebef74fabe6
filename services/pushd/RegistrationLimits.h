#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace corvane::pushd {

// What device connections may register, so that one client cannot make the registry (and its
// file) grow without end. Used from the I/O thread only.
class RegistrationLimits {
  public:
    static constexpr std::size_t kDefaultTopicsPerConnection = 100;
    static constexpr std::size_t kDefaultDevicesPerAddress = 256;

    RegistrationLimits()
        : RegistrationLimits(kDefaultTopicsPerConnection, kDefaultDevicesPerAddress) {}
    RegistrationLimits(std::size_t topicsPerConnection, std::size_t devicesPerAddress)
        : topicsPerConnection_(topicsPerConnection), devicesPerAddress_(devicesPerAddress) {}

    // The distinct topics one device connection may register.
    std::size_t topicsPerConnection() const { return topicsPerConnection_; }

    // True when `deviceId` may register from `clientAddress`: it already did since pushd
    // started, or the address has registered fewer device ids than the limit. Remembered from
    // then on, so that closing connections makes no room.
    bool admitDevice(const std::string& clientAddress, const std::string& deviceId) {
        auto& known = deviceIdsByAddress_[clientAddress];
        if (known.contains(deviceId)) {
            return true;
        }
        if (known.size() >= devicesPerAddress_) {
            return false;
        }
        known.insert(deviceId);
        return true;
    }

  private:
    std::size_t topicsPerConnection_;
    std::size_t devicesPerAddress_;
    std::map<std::string, std::set<std::string>> deviceIdsByAddress_;
};

}  // namespace corvane::pushd
