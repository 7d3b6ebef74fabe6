#include "pushd/DeliveryHub.h"

#include <algorithm>

#include "pushd/UnixTime.h"

namespace corvane::pushd {

namespace {

// Whether a notification may still be delivered later: one with expiration 0 is "now or
// never", and one whose expiration (or time of storage) has passed is no longer wanted. One
// beyond the clock's range is kept until delivered.
bool worthKeeping(const Notification& notification, Clock::time_point now) {
    if (notification.expiration == 0) {
        return false;
    }
    const auto last = notification.storedUntil != 0
                          ? std::min(notification.expiration, notification.storedUntil)
                          : notification.expiration;
    const auto until = systemTimeFromUnixSeconds(last);
    return until ? *until > now : last > 0;
}

// The device link's message for each kind of news.
struct NewsTeller {
    DeviceLink& link;
    void operator()(const ExpiredNews& news) const {
        link.sendExpired(news.notification, news.origin);
    }
    void operator()(const ReplacedNews& news) const {
        link.sendReplaced(news.notification, news.replacedBy);
    }
    void operator()(const Refusal& refusal) const { link.sendRefusal(refusal); }
};

// When the push a piece of news is about came to pushd (UNIX milliseconds).
struct NewsTime {
    std::int64_t operator()(const ExpiredNews& news) const {
        return news.notification.acceptedAtMs;
    }
    std::int64_t operator()(const ReplacedNews& news) const {
        return news.notification.acceptedAtMs;
    }
    std::int64_t operator()(const Refusal& refusal) const { return refusal.refusedAtMs; }
};

}  // namespace

std::shared_ptr<DeviceLink> DeliveryHub::linkFor(const std::string& deviceToken) {
    const auto found = links_.find(deviceToken);
    if (found == links_.end()) {
        return nullptr;
    }
    auto link = found->second.lock();
    if (!link) {
        links_.erase(found);
    }
    return link;
}

void DeliveryHub::dropStored(const std::string& deviceToken) {
    const auto stored = stored_.find(deviceToken);
    if (stored == stored_.end()) {
        return;
    }
    auto [first, last] = storedTokenById_.equal_range(stored->second.apnsId);
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second == deviceToken) {
            storedTokenById_.erase(entry);
            break;
        }
    }
    stored_.erase(stored);
}

void DeliveryHub::keepNews(const std::string& deviceToken, AwayNews news) {
    auto& kept = news_[deviceToken];
    if (kept.size() == kMaxNewsPerToken) {
        kept.pop_front();
        --newsCount_;
    } else if (newsCount_ == kMaxNews) {
        if (kept.empty()) {
            news_.erase(deviceToken);
        }
        return;
    }
    kept.push_back(std::move(news));
    ++newsCount_;
}

bool DeliveryHub::coalesceNews(const std::string& deviceToken, const Refusal& refusal) {
    const auto kept = news_.find(deviceToken);
    if (kept == news_.end()) {
        return false;
    }
    auto& news = kept->second;
    const auto same = std::find_if(news.begin(), news.end(), [&](const AwayNews& item) {
        const auto* earlier = std::get_if<Refusal>(&item);
        return earlier != nullptr && earlier->unauthenticated && earlier->reason == refusal.reason;
    });
    if (same == news.end()) {
        return false;
    }
    // The latest stands for them all, in its own place in time.
    Refusal latest = refusal;
    latest.coalesced += std::get<Refusal>(*same).coalesced;
    news.erase(same);
    news.push_back(std::move(latest));
    return true;
}

void DeliveryHub::dropNews(const std::string& deviceToken) {
    const auto kept = news_.find(deviceToken);
    if (kept != news_.end()) {
        newsCount_ -= kept->second.size();
        news_.erase(kept);
    }
}

void DeliveryHub::tellFate(const std::string& deviceToken, const std::string& apnsId,
                           PushFate fate) const {
    if (observer_) {
        observer_(deviceToken, apnsId, fate);
    }
}

void DeliveryHub::connect(const std::string& deviceToken, const std::shared_ptr<DeviceLink>& link,
                          Clock::time_point now) {
    links_[deviceToken] = link;
    if (const auto kept = news_.find(deviceToken); kept != news_.end()) {
        auto news = std::move(kept->second);
        newsCount_ -= news.size();
        news_.erase(kept);
        // In the order the pushes came: a replaced push is news only once its successor came.
        std::stable_sort(news.begin(), news.end(), [](const AwayNews& a, const AwayNews& b) {
            return std::visit(NewsTime{}, a) < std::visit(NewsTime{}, b);
        });
        for (const auto& item : news) {
            std::visit(NewsTeller{*link}, item);
        }
    }
    const auto stored = stored_.find(deviceToken);
    if (stored == stored_.end()) {
        return;
    }
    if (!worthKeeping(stored->second, now)) {
        const Notification expired = stored->second;
        dropStored(deviceToken);
        tellFate(deviceToken, expired.apnsId, PushFate::expired);
        link->sendExpired(expired, PushOrigin::stored);
        return;
    }
    tellFate(deviceToken, stored->second.apnsId, PushFate::delivered);
    link->sendPush(stored->second, PushOrigin::stored);
}

void DeliveryHub::disconnect(const DeviceLink* link) {
    std::erase_if(links_, [link](const auto& entry) {
        const auto bound = entry.second.lock();
        return !bound || bound.get() == link;
    });
}

DeliveryHub::Delivery DeliveryHub::deliver(const std::string& deviceToken,
                                           const Notification& notification,
                                           Clock::time_point now) {
    // Only the latest notification that may wait is kept; one that may not wait (expiration 0
    // or passed) is never stored, so it leaves the stored one alone.
    const bool keep = worthKeeping(notification, now);
    const auto link = linkFor(deviceToken);
    if (keep) {
        // A stored push the device never received gives way; the device hears of it later.
        if (const auto stored = stored_.find(deviceToken); stored != stored_.end() && !link) {
            tellFate(deviceToken, stored->second.apnsId, PushFate::replaced);
            keepNews(deviceToken, ReplacedNews{stored->second, notification.apnsId});
        }
        dropStored(deviceToken);
        stored_.emplace(deviceToken, notification);
        storedTokenById_.emplace(notification.apnsId, deviceToken);
    }
    if (link) {
        link->sendPush(notification, PushOrigin::live);
        return Delivery::Sent;
    }
    if (!keep) {
        keepNews(deviceToken, ExpiredNews{notification, PushOrigin::live});
        return Delivery::Dropped;
    }
    return Delivery::Stored;
}

void DeliveryHub::reportRefusal(const std::string& deviceToken, const Refusal& refusal,
                                bool keepWhileAway) {
    if (const auto link = linkFor(deviceToken)) {
        link->sendRefusal(refusal);
    } else if (keepWhileAway && !(refusal.unauthenticated && coalesceNews(deviceToken, refusal))) {
        keepNews(deviceToken, refusal);
    }
}

void DeliveryHub::acknowledge(const DeviceLink* link, std::string_view apnsId) {
    auto [first, last] = storedTokenById_.equal_range(apnsId);
    for (auto entry = first; entry != last; ++entry) {
        const auto bound = linkFor(entry->second);
        if (bound && bound.get() == link) {
            const std::string deviceToken = entry->second;
            dropStored(deviceToken);
            return;
        }
    }
}

void DeliveryHub::forget(const std::string& deviceToken) {
    links_.erase(deviceToken);
    // A push kept for the token will never be delivered now.
    if (const auto stored = stored_.find(deviceToken); stored != stored_.end()) {
        tellFate(deviceToken, stored->second.apnsId, PushFate::expired);
    }
    dropStored(deviceToken);
    dropNews(deviceToken);
}

}  // namespace corvane::pushd
