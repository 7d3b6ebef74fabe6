#include "pushd/DeliveryHub.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::pushd {
namespace {

using namespace std::chrono_literals;

const auto kNow = Clock::time_point(std::chrono::seconds(1'700'000'000));
constexpr std::int64_t kLater = 1'700'003'600;
const std::string kToken(64, 'a');

class RecordingLink : public DeviceLink {
  public:
    void sendPush(const Notification& notification) override {
        received.push_back(notification.apnsId);
    }
    std::vector<std::string> received;
};

Notification notification(const std::string& apnsId, std::int64_t expiration) {
    return Notification{apnsId, "dev.corvane.Corvane", "alert", 10, expiration, "", "{}"};
}

TEST(DeliveryHub, AbsentDeviceGetsOnlyTheLatestThatMayWait) {
    DeliveryHub hub;
    EXPECT_EQ(hub.deliver(kToken, notification("a", kLater), kNow), DeliveryHub::Delivery::Stored);
    EXPECT_EQ(hub.deliver(kToken, notification("b", kLater), kNow), DeliveryHub::Delivery::Stored);
    EXPECT_EQ(hub.deliver(kToken, notification("now-or-never", 0), kNow),
              DeliveryHub::Delivery::Dropped);
    EXPECT_EQ(hub.deliver(kToken, notification("stale", 1'600'000'000), kNow),
              DeliveryHub::Delivery::Dropped);

    const auto link = std::make_shared<RecordingLink>();
    hub.connect(kToken, link, kNow);
    EXPECT_EQ(link->received, std::vector<std::string>{"b"});
}

TEST(DeliveryHub, StoredNotificationExpiresWhileTheDeviceIsAway) {
    DeliveryHub hub;
    hub.deliver(kToken, notification("a", kLater), kNow);
    const auto link = std::make_shared<RecordingLink>();
    hub.connect(kToken, link, kNow + 2h);
    EXPECT_TRUE(link->received.empty());
    EXPECT_EQ(hub.storedCount(), 0U);
}

TEST(DeliveryHub, UnacknowledgedPushIsSentAgainOnReconnectAndAckEndsIt) {
    DeliveryHub hub;
    auto first = std::make_shared<RecordingLink>();
    hub.connect(kToken, first, kNow);
    EXPECT_EQ(hub.deliver(kToken, notification("a", kLater), kNow), DeliveryHub::Delivery::Sent);
    hub.disconnect(first.get());

    auto second = std::make_shared<RecordingLink>();
    hub.connect(kToken, second, kNow);
    EXPECT_EQ(second->received, std::vector<std::string>{"a"});

    hub.acknowledge(first.get(), "a");  // a link that no longer holds the token cannot ack
    EXPECT_EQ(hub.storedCount(), 1U);
    hub.acknowledge(second.get(), "a");
    EXPECT_EQ(hub.storedCount(), 0U);
}

TEST(DeliveryHub, ClosedLinkAndForgottenTokenReceiveNothing) {
    DeliveryHub hub;
    {
        auto gone = std::make_shared<RecordingLink>();
        hub.connect(kToken, gone, kNow);
    }
    EXPECT_EQ(hub.deliver(kToken, notification("a", kLater), kNow), DeliveryHub::Delivery::Stored);

    hub.forget(kToken);
    EXPECT_EQ(hub.storedCount(), 0U);
}

}  // namespace
}  // namespace corvane::pushd
