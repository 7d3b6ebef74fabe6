#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::relayd {

// What relayd answers the app: an HTTP status with a small JSON object as the body.
struct RelayAnswer {
    unsigned status = 0;
    std::string body;
    // For the access log only: the push service's id of a delivered push, and a short note on
    // a failure (never a token, key or payload text).
    std::string apnsId;
    std::string logNote;
    // Sent as Retry-After.
    std::optional<std::chrono::seconds> retryAfter;
    // The body's reason of a refusal (empty for a 200), for the metrics.
    std::string reason;

    // 200 {"apnsId":...}
    static RelayAnswer delivered(std::string apnsId);
    // status {"reason":...}
    static RelayAnswer refused(unsigned status, std::string_view reason);
};

}  // namespace corvane::relayd
