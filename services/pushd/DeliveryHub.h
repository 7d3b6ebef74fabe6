#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pushd/Notification.h"
#include "pushd/ProviderAuthentication.h"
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
    // A notification kept for the device expired before it came back.
    virtual void sendExpired(const Notification& notification) = 0;
    // The provider API refused a push aimed at the device's token.
    virtual void sendRefusal(const Refusal& refusal) = 0;
};

// Routes accepted pushes to connected devices and keeps, per device token, the latest
// notification not yet acknowledged, as the real service stores one for an absent device.
class DeliveryHub {
  public:
    enum class Delivery { Sent, Stored, Dropped };

    // `link` now receives the pushes for `deviceToken` (the latest registration wins), starting
    // with the stored one when it is still worth delivering, or news that it expired.
    void connect(const std::string& deviceToken, const std::shared_ptr<DeviceLink>& link,
                 Clock::time_point now);
    // Forgets every binding of `link`; its unacknowledged notifications stay stored.
    void disconnect(const DeviceLink* link);
    Delivery deliver(const std::string& deviceToken, const Notification& notification,
                     Clock::time_point now);
    // Tells the device connected for `deviceToken`, if one is, that a push to it was refused.
    void reportRefusal(const std::string& deviceToken, const Refusal& refusal);
    // The device behind `link` received `apnsId`: it is no longer kept.
    void acknowledge(const DeviceLink* link, std::string_view apnsId);
    // The token was reset: nothing more is delivered or kept for it.
    void forget(const std::string& deviceToken);

    std::size_t storedCount() const { return stored_.size(); }

  private:
    std::shared_ptr<DeviceLink> linkFor(const std::string& deviceToken);
    void dropStored(const std::string& deviceToken);

    std::map<std::string, std::weak_ptr<DeviceLink>, std::less<>> links_;
    std::map<std::string, Notification, std::less<>> stored_;
    std::multimap<std::string, std::string, std::less<>> storedTokenById_;
};

}  // namespace corvane::pushd
