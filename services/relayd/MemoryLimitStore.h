#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "relayd/LimitStore.h"

namespace corvane::relayd {

// Token buckets in this process. Safe to use from any thread; take() completes before it
// returns. A bucket that has refilled to its burst is the same as no bucket, so such buckets
// are swept away, and a refused take creates none: memory follows only the keys of sends taken
// in the last refill time.
class MemoryLimitStore final : public LimitStore {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit MemoryLimitStore(Clock clock = std::chrono::steady_clock::now);

    void take(std::vector<Bucket> buckets, Completion completion) override;

    // Buckets held now (for tests and the metrics).
    std::size_t size() const;

  private:
    struct State {
        double tokens = 0;
        std::chrono::steady_clock::time_point updated;
        std::chrono::steady_clock::duration refillTime{};  // from empty to full
    };

    LimitVerdict takeLocked(const std::vector<Bucket>& buckets,
                            std::chrono::steady_clock::time_point now);
    void sweepLocked(std::chrono::steady_clock::time_point now);

    Clock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, State> buckets_;
    std::size_t sweepAt_;
};

}  // namespace corvane::relayd
