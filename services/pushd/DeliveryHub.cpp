#include "pushd/DeliveryHub.h"

#include "pushd/UnixTime.h"

namespace corvane::pushd {

namespace {

// Whether a notification may still be delivered later: one with expiration 0 is "now or
// never", and one whose expiration has passed is no longer wanted. One beyond the clock's range
// is kept until delivered.
bool worthKeeping(const Notification& notification, Clock::time_point now) {
    if (notification.expiration == 0) {
        return false;
    }
    const auto until = systemTimeFromUnixSeconds(notification.expiration);
    return until ? *until > now : notification.expiration > 0;
}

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

void DeliveryHub::connect(const std::string& deviceToken, const std::shared_ptr<DeviceLink>& link,
                          Clock::time_point now) {
    links_[deviceToken] = link;
    const auto stored = stored_.find(deviceToken);
    if (stored == stored_.end()) {
        return;
    }
    if (!worthKeeping(stored->second, now)) {
        const Notification expired = stored->second;
        dropStored(deviceToken);
        link->sendExpired(expired);
        return;
    }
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
    if (keep) {
        dropStored(deviceToken);
        stored_.emplace(deviceToken, notification);
        storedTokenById_.emplace(notification.apnsId, deviceToken);
    }
    if (const auto link = linkFor(deviceToken)) {
        link->sendPush(notification, PushOrigin::live);
        return Delivery::Sent;
    }
    return keep ? Delivery::Stored : Delivery::Dropped;
}

void DeliveryHub::reportRefusal(const std::string& deviceToken, const Refusal& refusal) {
    if (const auto link = linkFor(deviceToken)) {
        link->sendRefusal(refusal);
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
    dropStored(deviceToken);
}

}  // namespace corvane::pushd
