#pragma once

#include <cstdint>
#include <string>

namespace corvane::pushd {

// A push accepted on the provider API, as the device channel hands it to a device.
struct Notification {
    std::string apnsId;
    std::string topic;
    std::string pushType;
    int priority = 10;
    // UNIX seconds after which the notification is no longer worth delivering; 0 means it is
    // delivered at once or never, and is never stored for a device that is away.
    std::int64_t expiration = 0;
    std::string collapseId;
    std::string payload;            // the JSON object exactly as the provider sent it
    std::int64_t acceptedAtMs = 0;  // UNIX milliseconds of the provider API's 200
    // UNIX seconds after which pushd no longer keeps it for a device that is away, when that
    // comes before `expiration`: the real service stores a push for 30 days at most. 0: none.
    std::int64_t storedUntil = 0;
};

// The longest a push waits for a device that is away, whatever its expiration.
inline constexpr std::int64_t kMaxStorageSeconds = 30 * 24 * 3600;

}  // namespace corvane::pushd
