#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane::pushd {

// UNIX seconds as a time of the system clock, or none when the clock cannot hold them (its
// nanosecond count ends in the year 2262): converting those would overflow.
inline std::optional<std::chrono::system_clock::time_point> systemTimeFromUnixSeconds(
    std::int64_t seconds) {
    using Time = std::chrono::system_clock::time_point;
    constexpr auto latest =
        std::chrono::duration_cast<std::chrono::seconds>(Time::duration::max()).count();
    constexpr auto earliest =
        std::chrono::duration_cast<std::chrono::seconds>(Time::duration::min()).count();
    if (seconds > latest || seconds < earliest) {
        return std::nullopt;
    }
    return Time(std::chrono::seconds(seconds));
}

inline std::int64_t unixMilliseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace corvane::pushd
