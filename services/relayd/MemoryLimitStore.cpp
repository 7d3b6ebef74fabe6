/*
 * Keeps token buckets in one map under one mutex and refills each only when it is next asked for,
 * from the time passed since its last use, so no timer is needed. A take updates all its buckets
 * first and subtracts only if none is empty. Once the map has grown enough, the same call also
 * sweeps out full buckets.
 */
#include "relayd/MemoryLimitStore.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace corvane::relayd {

namespace {

constexpr std::size_t kFirstSweep = 1024;

std::chrono::steady_clock::duration secondsToDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

MemoryLimitStore::MemoryLimitStore(Clock clock) : clock_(std::move(clock)), sweepAt_(kFirstSweep) {}

// The completion runs after the lock is released, so it may call take() or size() without
// deadlock.
void MemoryLimitStore::take(std::vector<Bucket> buckets, Completion completion) {
    LimitVerdict verdict;
    {
        const std::scoped_lock lock(mutex_);
        verdict = takeLocked(buckets, clock_());
    }
    completion(verdict);
}

std::size_t MemoryLimitStore::size() const {
    const std::scoped_lock lock(mutex_);
    return buckets_.size();
}

// The caller holds `mutex_`. With 0.5 tokens per second, a bucket left at 0.2 one second ago now
// has 0.7: it counts as empty, lacks 0.3, needs 0.6 seconds and yields a retryAfter of 1.
LimitVerdict MemoryLimitStore::takeLocked(const std::vector<Bucket>& buckets,
                                          std::chrono::steady_clock::time_point now) {
    // First bring every bucket up to date and find the empty ones; take only when none is.
    std::vector<State*> states;
    // These pointers survive later insertions, since an unordered_map does not move its elements
    // on a rehash. The sweep erases elements, so it comes after their last use.
    states.reserve(buckets.size());
    std::optional<std::size_t> firstEmpty;
    double longestWait = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const auto& rule = buckets[i].rule;
        auto [found, inserted] = buckets_.try_emplace(buckets[i].key);
        auto& state = found->second;
        if (inserted) {
            state.tokens = rule.burst;
        } else {
            const double elapsed = std::chrono::duration<double>(now - state.updated).count();
            state.tokens = std::min(rule.burst, state.tokens + elapsed * rule.tokensPerSecond);
        }
        state.updated = now;
        // A burst of 10 at 2 per second takes 5 seconds. The rate is a divisor here and must be
        // above zero.
        state.refillTime = secondsToDuration(rule.burst / rule.tokensPerSecond);
        if (state.tokens < 1.0) {
            firstEmpty = firstEmpty.value_or(i);
            longestWait = std::max(longestWait, (1.0 - state.tokens) / rule.tokensPerSecond);
        }
        states.push_back(&state);
    }
    LimitVerdict verdict;
    if (firstEmpty) {
        verdict.outcome = LimitVerdict::Outcome::limited;
        verdict.emptyBucket = *firstEmpty;
        verdict.retryAfter =
            std::chrono::seconds(std::max<long long>(1, std::llround(std::ceil(longestWait))));
    } else {
        for (auto* state : states) {
            state->tokens -= 1.0;
        }
    }
    if (buckets_.size() >= sweepAt_) {
        sweepLocked(now);
    }
    return verdict;
}

void MemoryLimitStore::sweepLocked(std::chrono::steady_clock::time_point now) {
    // A bucket untouched for its whole refill time is full whatever it held, and a new one starts
    // full too, so erasing it changes no verdict.
    std::erase_if(buckets_, [&](const auto& entry) {
        return now - entry.second.updated >= entry.second.refillTime;
    });
    // Sweeping again only once the map has doubled keeps the cost per take constant.
    sweepAt_ = std::max(kFirstSweep, buckets_.size() * 2);
}

}  // namespace corvane::relayd
