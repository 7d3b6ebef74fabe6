#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "pushd/Notification.h"
#include "pushd/ProviderAuthentication.h"
#include "pushd/PushRecords.h"
#include "pushd/Refusal.h"

namespace corvane::pushd {

// Whether a push goes to its device as it is accepted, or was kept while the device was away.
enum class PushOrigin { live, stored };

// A connected device as the hub sees it: something a notification, and news of the pushes
// that never reach it, can be handed to.
class DeviceLink {
  public:
    virtual ~DeviceLink() = default;
    virtual void sendPush(const Notification& notification, PushOrigin origin) = 0;
    // A notification that will never be delivered: kept for the device (stored) and expired
    // before it came back, or one that could not wait (live) and came while it was away.
    virtual void sendExpired(const Notification& notification, PushOrigin origin) = 0;
    // A notification kept for the device gave way to a later one while it was away.
    virtual void sendReplaced(const Notification& notification, const std::string& replacedBy) = 0;
    // The provider API refused a push aimed at the device's token.
    virtual void sendRefusal(const Refusal& refusal) = 0;
};

// What became of pushes to a token while its device was away, told when it comes back.
struct ExpiredNews {
    Notification notification;
    PushOrigin origin;
};
struct ReplacedNews {
    Notification notification;
    std::string replacedBy;
};
using AwayNews = std::variant<ExpiredNews, ReplacedNews, Refusal>;

// Routes accepted pushes to connected devices and keeps, per device token, the latest
// notification not yet acknowledged, as the real service stores one for an absent device.
// What became of the others while the device was away (and the refusals of pushes to it) is
// kept too, so that the device can show every push's fate when it comes back.
class DeliveryHub {
  public:
    enum class Delivery { Sent, Stored, Dropped };

    // News kept for one absent token: the newest, as many as a device's history shows.
    static constexpr std::size_t kMaxNewsPerToken = 100;
    // News kept in all, so that pushes to many absent tokens cannot grow pushd without end
    // (each is at most a push's payload and headers); beyond it, new news is not kept.
    static constexpr std::size_t kMaxNews = 4096;

    // `link` now receives the pushes for `deviceToken` (the latest registration wins), starting
    // with the news kept while it was away, then the stored push when it is still worth
    // delivering, or news that it expired.
    void connect(const std::string& deviceToken, const std::shared_ptr<DeviceLink>& link,
                 Clock::time_point now);
    // Forgets every binding of `link`; its unacknowledged notifications stay stored.
    void disconnect(const DeviceLink* link);
    Delivery deliver(const std::string& deviceToken, const Notification& notification,
                     Clock::time_point now);
    // Tells the device connected for `deviceToken` that a push to it was refused; when none is,
    // keeps the news for its return if `keepWhileAway` (the token is one pushd issued). Kept
    // refusals that anyone could have caused are one per reason, counted, so that they cannot
    // push the news of the token's real pushes out.
    void reportRefusal(const std::string& deviceToken, const Refusal& refusal, bool keepWhileAway);
    // The device behind `link` received `apnsId`: it is no longer kept.
    void acknowledge(const DeviceLink* link, std::string_view apnsId);
    // The token was reset, or its app removed or its token expired: nothing more is delivered
    // or kept for it (a push kept for it has expired).
    void forget(const std::string& deviceToken);

    // Told when a stored notification is later delivered, replaced or expired.
    using StoredFateObserver = std::function<void(const std::string& deviceToken,
                                                  const std::string& apnsId, PushFate fate)>;
    void observeStoredFates(StoredFateObserver observer) { observer_ = std::move(observer); }

    std::size_t storedCount() const { return stored_.size(); }
    std::size_t newsCount() const { return newsCount_; }

  private:
    std::shared_ptr<DeviceLink> linkFor(const std::string& deviceToken);
    void dropStored(const std::string& deviceToken);
    void keepNews(const std::string& deviceToken, AwayNews news);
    bool coalesceNews(const std::string& deviceToken, const Refusal& refusal);
    void dropNews(const std::string& deviceToken);
    void tellFate(const std::string& deviceToken, const std::string& apnsId, PushFate fate) const;

    std::map<std::string, std::weak_ptr<DeviceLink>, std::less<>> links_;
    std::map<std::string, Notification, std::less<>> stored_;
    std::multimap<std::string, std::string, std::less<>> storedTokenById_;
    std::map<std::string, std::deque<AwayNews>, std::less<>> news_;  // Oldest first.
    std::size_t newsCount_ = 0;
    StoredFateObserver observer_;
};

}  // namespace corvane::pushd
