#include "pushd/RefusalPacer.h"

#include <algorithm>

namespace corvane::pushd {

void RefusalPacer::refill(TimePoint now) {
    if (!refilledAt_ || credit_ == kBurst) {
        refilledAt_ = now;
        return;
    }
    const auto earned = std::min<std::int64_t>((now - *refilledAt_) / kInterval, kBurst - credit_);
    if (earned <= 0) {
        return;
    }
    credit_ += earned;
    *refilledAt_ = credit_ == kBurst ? now : *refilledAt_ + earned * kInterval;
}

std::optional<Refusal> RefusalPacer::admit(const Refusal& refusal, TimePoint now) {
    refill(now);
    // While news waits, later refusals wait behind it, so that none overtakes the count.
    if (waiting_.empty() && credit_ > 0) {
        --credit_;
        return refusal;
    }
    const auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& waiting) {
        return waiting.latest.reason == refusal.reason;
    });
    // A refusal may already stand for several (news kept while the device was away).
    if (same == waiting_.end()) {
        waiting_.push_back(Waiting{refusal, refusal.coalesced});
    } else {
        same->latest = refusal;
        same->count += refusal.coalesced;
    }
    return std::nullopt;
}

std::vector<Refusal> RefusalPacer::release(TimePoint now) {
    refill(now);
    std::vector<Refusal> released;
    while (!waiting_.empty() && credit_ > 0) {
        --credit_;
        auto& waiting = waiting_.front();
        released.push_back(std::move(waiting.latest));
        released.back().coalesced = waiting.count;
        waiting_.erase(waiting_.begin());
    }
    return released;
}

std::optional<RefusalPacer::TimePoint> RefusalPacer::nextRelease() const {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    return credit_ > 0 ? *refilledAt_ : *refilledAt_ + kInterval;
}

}  // namespace corvane::pushd
