#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pushd/Refusal.h"

namespace corvane::pushd {

// Paces what one device hears of the refusals that anyone who knows one of its tokens can
// cause: requests that showed no valid provider token. A burst of kBurst goes out at once, then
// one a second; the refusals in between wait, kept as one per reason (the latest, and how many
// it stands for), and go out as one message each when their turn comes. So a stranger's flood
// costs the device a message a second and pushd one refusal per reason, and a backend with the
// wrong key still hears why, with the count.
class RefusalPacer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::int64_t kBurst = 3;
    static constexpr std::chrono::steady_clock::duration kInterval = std::chrono::seconds(1);

    // `refusal` when it may go out now; none when it waits for release().
    std::optional<Refusal> admit(const Refusal& refusal, TimePoint now);
    // The waiting news whose turn has come by `now`, reasons in the order they began to wait.
    std::vector<Refusal> release(TimePoint now);
    // When release() has something next; none while nothing waits.
    std::optional<TimePoint> nextRelease() const;

  private:
    struct Waiting {
        Refusal latest;
        std::int64_t count = 0;
    };

    void refill(TimePoint now);

    std::vector<Waiting> waiting_;  // one per reason: a handful at most
    std::int64_t credit_ = kBurst;
    std::optional<TimePoint> refilledAt_;
};

}  // namespace corvane::pushd
