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
    void sendPush(const Notification& notification, PushOrigin origin) override {
        received.push_back(notification.apnsId);
        if (origin == PushOrigin::stored) {
            fromStore.push_back(notification.apnsId);
        }
    }
    void sendExpired(const Notification& notification) override {
        expired.push_back(notification.apnsId);
    }
    void sendRefusal(const Refusal& refusal) override { refused.push_back(refusal.apnsId); }
    std::vector<std::string> received;
    std::vector<std::string> fromStore;
    std::vector<std::string> expired;
    std::vector<std::string> refused;
};

Notification notification(const std::string& apnsId, std::int64_t expiration) {
    return Notification{apnsId, "dev.corvane.Corvane", "alert", 10, expiration, "", "{}", 0};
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
    EXPECT_EQ(link->fromStore, std::vector<std::string>{"b"});
    EXPECT_EQ(hub.deliver(kToken, notification("live", 0), kNow), DeliveryHub::Delivery::Sent);
    EXPECT_EQ(link->fromStore, std::vector<std::string>{"b"});
}

TEST(DeliveryHub, StoredNotificationExpiresWhileTheDeviceIsAway) {
    DeliveryHub hub;
    hub.deliver(kToken, notification("a", kLater), kNow);
    const auto link = std::make_shared<RecordingLink>();
    hub.connect(kToken, link, kNow + 2h);
    EXPECT_TRUE(link->received.empty());
    EXPECT_EQ(link->expired, std::vector<std::string>{"a"});
    EXPECT_EQ(hub.storedCount(), 0U);
}

TEST(DeliveryHub, RefusalGoesOnlyToTheDeviceConnectedForTheToken) {
    DeliveryHub hub;
    const std::string otherToken(64, 'b');
    const auto link = std::make_shared<RecordingLink>();
    const auto other = std::make_shared<RecordingLink>();
    hub.connect(kToken, link, kNow);
    hub.connect(otherToken, other, kNow);
    Refusal refusal;
    refusal.apnsId = "refused";
    hub.reportRefusal(kToken, refusal);
    refusal.apnsId = "nobody's";
    hub.reportRefusal(std::string(64, 'c'), refusal);
    EXPECT_EQ(link->refused, std::vector<std::string>{"refused"});
    EXPECT_TRUE(other->refused.empty());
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
