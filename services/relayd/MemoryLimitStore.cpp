/*
 * Takes one token from each bucket of a send, or from none, with a single mutex held for the whole
 * decision. Nothing refills in the background: a bucket's balance is worked out from its stored
 * count and the time since it was last written, and stored again when a send is taken. The same
 * path now and then sweeps out buckets that time has filled.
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

void MemoryLimitStore::take(std::vector<Bucket> buckets, Completion completion) {
    LimitVerdict verdict;
    {
        // The lock ends with this block, so the completion runs without it and may call back into
        // the store; the mutex is not recursive.
        const std::scoped_lock lock(mutex_);
        verdict = takeLocked(buckets, clock_());
    }
    completion(verdict);
}

std::size_t MemoryLimitStore::size() const {
    const std::scoped_lock lock(mutex_);
    return buckets_.size();
}

LimitVerdict MemoryLimitStore::takeLocked(const std::vector<Bucket>& buckets,
                                          std::chrono::steady_clock::time_point now) {
    // Every bucket is looked at before any is created or changed, so that a refused send (a
    // client over its limit naming a new device in each) leaves nothing behind. A bucket not
    // held is full.
    const auto tokensNow = [&](const Bucket& bucket) {
        const auto found = buckets_.find(bucket.key);
        if (found == buckets_.end()) {
            return bucket.rule.burst;
        }
        const auto& state = found->second;
        const double elapsed = std::chrono::duration<double>(now - state.updated).count();
        // With burst 10 and 0.5 tokens a second, 2 tokens left 6 seconds ago are 5 now; after a
        // minute the sum is 32, held to 10.
        return std::min(bucket.rule.burst, state.tokens + elapsed * bucket.rule.tokensPerSecond);
    };
    std::optional<std::size_t> firstEmpty;
    double longestWait = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const double tokens = tokensNow(buckets[i]);
        if (tokens < 1.0) {
            firstEmpty = firstEmpty.value_or(i);
            // The longest wait counts because the send needs a token from every bucket. A balance
            // of 0.25 at 0.5 tokens a second waits 1.5 seconds, reported as 2.
            longestWait = std::max(longestWait, (1.0 - tokens) / buckets[i].rule.tokensPerSecond);
        }
    }
    LimitVerdict verdict;
    if (firstEmpty) {
        verdict.outcome = LimitVerdict::Outcome::limited;
        verdict.emptyBucket = *firstEmpty;
        verdict.retryAfter =
            std::chrono::seconds(std::max<long long>(1, std::llround(std::ceil(longestWait))));
        return verdict;
    }
    for (const auto& bucket : buckets) {
        const double tokens = tokensNow(bucket);
        auto& state = buckets_[bucket.key];
        state.tokens = tokens - 1.0;
        state.updated = now;
        // Stored because the sweep has no rule at hand: burst 10 at 0.5 a second gives 20 seconds.
        state.refillTime = secondsToDuration(bucket.rule.burst / bucket.rule.tokensPerSecond);
    }
    if (buckets_.size() >= sweepAt_) {
        sweepLocked(now);
    }
    return verdict;
}

// Needs the mutex held. If 3000 buckets survive, the next sweep comes at 6000; if 100 do, at 1024.
void MemoryLimitStore::sweepLocked(std::chrono::steady_clock::time_point now) {
    std::erase_if(buckets_, [&](const auto& entry) {
        return now - entry.second.updated >= entry.second.refillTime;
    });
    // Sweeping again only once the map has doubled keeps the cost per take constant.
    sweepAt_ = std::max(kFirstSweep, buckets_.size() * 2);
}

}  // namespace corvane::relayd
