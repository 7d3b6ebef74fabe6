/*
 * Drives a DeliveryHub in memory, with no sockets, to pin down what a device is told and in which
 * order. Pushes enter through deliver and refusals through reportRefusal; connect then replays to
 * a link what gathered while the device was away, news first and the waiting push last.
 * RecordingLink turns those callbacks into strings, so a test compares one list of them. Time is
 * an argument, so hours and days pass without waiting. What a hub keeps depends on the calls
 * before, so the order of calls within a test matters.
 */
#include "pushd/DeliveryHub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace corvane::pushd {
namespace {

using namespace std::chrono_literals;

const auto kNow = Clock::time_point(std::chrono::seconds(1'700'000'000));
// One hour after kNow in unix seconds, so a connect at kNow + 2h finds such a push expired.
constexpr std::int64_t kLater = 1'700'003'600;
const std::string kToken(64, 'a');

// Everything the hub told the device, in order, as "kind id" lines.
class RecordingLink : public DeviceLink {
  public:
    void sendPush(const Notification& notification, PushOrigin origin) override {
        told.push_back((origin == PushOrigin::stored ? "stored " : "push ") + notification.apnsId);
    }
    void sendExpired(const Notification& notification, PushOrigin origin) override {
        // The origin tells a push that had been waiting in the hub from one that was dropped on
        // arrival because it could not wait.
        told.push_back((origin == PushOrigin::stored ? "expired stored " : "expired ") +
                       notification.apnsId);
    }
    void sendReplaced(const Notification& notification, const std::string& replacedBy) override {
        told.push_back("replaced " + notification.apnsId + " by " + replacedBy);
    }
    void sendRefusal(const Refusal& refusal) override {
        // The count is written only above one, so a lone refusal reads "refused id reason" and a
        // merged one ends in, say, " x100".
        told.push_back("refused " + refusal.apnsId + " " + refusal.reason +
                       (refusal.coalesced > 1 ? " x" + std::to_string(refusal.coalesced) : ""));
    }
    std::vector<std::string> told;
};

using Told = std::vector<std::string>;

Refusal refusal(const std::string& apnsId, const std::string& reason, std::int64_t refusedAtMs = 0,
                bool unauthenticated = false) {
    Refusal refused;
    refused.apnsId = apnsId;
    refused.reason = reason;
    refused.refusedAtMs = refusedAtMs;
    refused.unauthenticated = unauthenticated;
    return refused;
}

Notification notification(const std::string& apnsId, std::int64_t expiration,
                          std::int64_t acceptedAtMs = 0) {
    // The fields are filled by position, so a change to their order in Notification has to be
    // followed here. storedUntil is not among them; the thirty-day test sets it itself.
    return Notification{apnsId, "dev.corvane.Corvane", "alert", 10, expiration, "",
                        "{}",   acceptedAtMs};
}

TEST(DeliveryHub, AbsentDeviceGetsTheLatestThatMayWaitAndHearsOfTheRestInOrder) {
    DeliveryHub hub;
    EXPECT_EQ(hub.deliver(kToken, notification("a", kLater, 1), kNow),
              DeliveryHub::Delivery::Stored);
    EXPECT_EQ(hub.deliver(kToken, notification("now-or-never", 0, 2), kNow),
              DeliveryHub::Delivery::Dropped);
    hub.reportRefusal(kToken, refusal("bad", "BadPriority", 3), true);
    // Passing false leaves no trace: "unissued" is missing from the list below and from the count
    // of four, which is "a" replaced, "now-or-never", "bad" and "stale".
    hub.reportRefusal(kToken, refusal("unissued", "BadDeviceToken", 3), false);
    EXPECT_EQ(hub.deliver(kToken, notification("b", kLater, 4), kNow),
              DeliveryHub::Delivery::Stored);
    EXPECT_EQ(hub.deliver(kToken, notification("stale", 1'600'000'000, 5), kNow),
              DeliveryHub::Delivery::Dropped);
    EXPECT_EQ(hub.newsCount(), 4U);

    // Told in the order the pushes came, then the one still waiting.
    const auto link = std::make_shared<RecordingLink>();
    hub.connect(kToken, link, kNow);
    // "a" became news only when "b" arrived at 4, yet it comes first because its own acceptance
    // time is 1. "b" is at 4, before "stale" at 5, but is told last since it is the stored push
    // and not news.
    EXPECT_EQ(link->told, (Told{"replaced a by b", "expired now-or-never",
                                "refused bad BadPriority", "expired stale", "stored b"}));
    EXPECT_EQ(hub.newsCount(), 0U);

    // Connected: everything goes at once, and a replaced push it received is no news.
    link->told.clear();
    EXPECT_EQ(hub.deliver(kToken, notification("live", kLater), kNow), DeliveryHub::Delivery::Sent);
    hub.reportRefusal(kToken, refusal("c", "BadTopic"), true);
    EXPECT_EQ(link->told, (Told{"push live", "refused c BadTopic"}));
    EXPECT_EQ(hub.newsCount(), 0U);

    // Told once: the next registration hears only of the push still unacknowledged.
    hub.disconnect(link.get());
    const auto again = std::make_shared<RecordingLink>();
    hub.connect(kToken, again, kNow);
    // "b" was sent as stored and then replaced by "live" without an acknowledgement, and still it
    // is not told again.
    EXPECT_EQ(again->told, Told{"stored live"});
}

TEST(DeliveryHub, StoredNotificationExpiresWhileTheDeviceIsAway) {
    DeliveryHub hub;
    hub.deliver(kToken, notification("a", kLater), kNow);
    const auto link = std::make_shared<RecordingLink>();
    // Nothing touches the hub between the two calls, so expiry has to be found by comparing with
    // the time given to connect.
    hub.connect(kToken, link, kNow + 2h);
    EXPECT_EQ(link->told, Told{"expired stored a"});
    EXPECT_EQ(hub.storedCount(), 0U);
}

TEST(DeliveryHub, AStoredNotificationWaitsThirtyDaysAtMost) {
    using std::chrono::hours;
    const auto thirtyDays = kNow + std::chrono::seconds(kMaxStorageSeconds);
    // The first two cases share an expiration a year past kLater and differ only in the connect
    // time, one hour either side of the cap, so only the cap can decide between them.
    const struct {
        std::int64_t expiration;
        Clock::time_point connectedAt;
        std::string told;
    } cases[] = {
        {kLater + 3600 * 24 * 365, thirtyDays - hours(1), "stored a"},
        {kLater + 3600 * 24 * 365, thirtyDays + hours(1), "expired stored a"},
        // Past the clock's end: still no more than 30 days.
        {std::numeric_limits<std::int64_t>::max(), thirtyDays + hours(1), "expired stored a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        DeliveryHub hub;
        auto stored = notification("a", c.expiration);
        // The limit travels on the notification, in whole unix seconds like the expiration.
        stored.storedUntil =
            std::chrono::duration_cast<std::chrono::seconds>(thirtyDays.time_since_epoch()).count();
        EXPECT_EQ(hub.deliver(kToken, stored, kNow), DeliveryHub::Delivery::Stored);
        const auto link = std::make_shared<RecordingLink>();
        hub.connect(kToken, link, c.connectedAt);
        EXPECT_EQ(link->told, Told{c.told});
    }
}

TEST(DeliveryHub, TellsTheLaterFateOfEachStoredNotification) {
    DeliveryHub hub;
    std::vector<std::string> fates;
    hub.observeStoredFates(
        [&](const std::string& deviceToken, const std::string& apnsId, PushFate fate) {
            fates.push_back(deviceToken.substr(0, 1) + " " + apnsId + " " +
                            std::string(fateName(fate)));
        });
    const std::string otherToken(64, 'b');
    hub.deliver(kToken, notification("a", kLater), kNow);
    hub.deliver(kToken, notification("b", kLater), kNow);
    hub.deliver(otherToken, notification("c", kLater), kNow);
    hub.connect(kToken, std::make_shared<RecordingLink>(), kNow);
    hub.connect(otherToken, std::make_shared<RecordingLink>(), kNow + 2h);
    // "a" meets its fate when "b" is delivered, "b" on connect although nobody acknowledges it,
    // and "c" because its device connects an hour past kLater.
    EXPECT_EQ(fates, (std::vector<std::string>{"a a replaced", "a b delivered", "b c expired"}));
}

TEST(DeliveryHub, RefusalGoesOnlyToTheDeviceOfTheToken) {
    DeliveryHub hub;
    const std::string otherToken(64, 'b');
    const auto link = std::make_shared<RecordingLink>();
    const auto other = std::make_shared<RecordingLink>();
    hub.connect(kToken, link, kNow);
    hub.connect(otherToken, other, kNow);
    hub.reportRefusal(kToken, refusal("refused", "BadTopic"), true);
    // No device is connected for this token, so the refusal must reach neither link.
    hub.reportRefusal(std::string(64, 'c'), refusal("nobody's", "BadTopic"), true);
    EXPECT_EQ(link->told, Told{"refused refused BadTopic"});
    EXPECT_TRUE(other->told.empty());
}

TEST(DeliveryHub, NewsWhileAwayIsBoundedPerTokenAndInAll) {
    DeliveryHub hub;
    // Five more than the cap of 100 makes p0 to p104, so p0 to p4 are lost.
    for (std::size_t i = 0; i < DeliveryHub::kMaxNewsPerToken + 5; ++i) {
        hub.deliver(kToken, notification("p" + std::to_string(i), 0), kNow);
    }
    EXPECT_EQ(hub.newsCount(), DeliveryHub::kMaxNewsPerToken);
    const auto link = std::make_shared<RecordingLink>();
    hub.connect(kToken, link, kNow);
    // Stops the test on a wrong size, since front and back must not be called on an empty list.
    ASSERT_EQ(link->told.size(), DeliveryHub::kMaxNewsPerToken);
    EXPECT_EQ(link->told.front(), "expired p5");  // the oldest gave way
    EXPECT_EQ(link->told.back(), "expired p104");

    // Many absent tokens: the total stops growing, and the tokens first in keep theirs.
    for (std::size_t i = 0; hub.newsCount() < DeliveryHub::kMaxNews; ++i) {
        // Ten per token stays well under the per-token cap, so the total is what fills up. The
        // same id and reason repeat, yet each counts because these refusals are not marked
        // unauthenticated.
        hub.reportRefusal("token-" + std::to_string(i / 10), refusal("r", "BadTopic"), true);
    }
    // At the total cap the newcomer is turned away, whereas at the per-token cap the oldest entry
    // makes room.
    hub.reportRefusal("token-late", refusal("late", "BadTopic"), true);
    EXPECT_EQ(hub.newsCount(), DeliveryHub::kMaxNews);
    const auto late = std::make_shared<RecordingLink>();
    hub.connect("token-late", late, kNow);
    EXPECT_TRUE(late->told.empty());
    const auto first = std::make_shared<RecordingLink>();
    hub.connect("token-0", first, kNow);
    EXPECT_EQ(first->told.size(), 10U);
    EXPECT_EQ(hub.newsCount(), DeliveryHub::kMaxNews - 10);
}

// Refusals that anyone who knows the token can cause are kept as one per reason, the latest
// counting the rest, so that a flood of them cannot push the news of real pushes out; the
// refusals of a sender with a valid provider token are each kept.
TEST(DeliveryHub, AwayNewsOfRefusalsAnyoneCouldCauseIsOnePerReasonCounted) {
    DeliveryHub hub;
    hub.deliver(kToken, notification("now-or-never", 0, 1), kNow);
    hub.reportRefusal(kToken, refusal("bad-1", "BadPriority", 2), true);
    // Of 300 refusals, every third lacks a token: 100 missing, the last being 297, and 200
    // invalid, the last being 299. Kept one by one, they would have pushed out the two entries
    // before them.
    for (int i = 0; i < 3 * static_cast<int>(DeliveryHub::kMaxNewsPerToken); ++i) {
        const bool missing = i % 3 == 0;
        hub.reportRefusal(
            kToken,
            refusal("stranger-" + std::to_string(i),
                    missing ? "MissingProviderToken" : "InvalidProviderToken", 3 + i, true),
            true);
    }
    // Same reason as bad-1, but from an authenticated sender, so both stay. Its time of 1000 is
    // past the flood's last, 302, which puts it at the end.
    hub.reportRefusal(kToken, refusal("bad-2", "BadPriority", 1000), true);
    EXPECT_EQ(hub.newsCount(), 5U);

    const auto link = std::make_shared<RecordingLink>();
    hub.connect(kToken, link, kNow);
    EXPECT_EQ(link->told, (Told{"expired now-or-never", "refused bad-1 BadPriority",
                                "refused stranger-297 MissingProviderToken x100",
                                "refused stranger-299 InvalidProviderToken x200",
                                "refused bad-2 BadPriority"}));
}

TEST(DeliveryHub, UnacknowledgedPushIsSentAgainOnReconnectAndAckEndsIt) {
    DeliveryHub hub;
    auto first = std::make_shared<RecordingLink>();
    hub.connect(kToken, first, kNow);
    // Sent does not mean done: the hub keeps its copy until an acknowledgement, which is why the
    // second link gets it again.
    EXPECT_EQ(hub.deliver(kToken, notification("a", kLater), kNow), DeliveryHub::Delivery::Sent);
    hub.disconnect(first.get());

    auto second = std::make_shared<RecordingLink>();
    hub.connect(kToken, second, kNow);
    EXPECT_EQ(second->told, Told{"stored a"});

    hub.acknowledge(first.get(), "a");  // a link that no longer holds the token cannot ack
    EXPECT_EQ(hub.storedCount(), 1U);
    hub.acknowledge(second.get(), "a");
    EXPECT_EQ(hub.storedCount(), 0U);
}

TEST(DeliveryHub, ClosedLinkAndForgottenTokenReceiveNothing) {
    DeliveryHub hub;
    {
        // This scope holds the only owner outside the hub, and disconnect is never called. For
        // deliver to answer Stored afterwards, the hub must not keep links alive itself.
        auto gone = std::make_shared<RecordingLink>();
        hub.connect(kToken, gone, kNow);
    }
    EXPECT_EQ(hub.deliver(kToken, notification("a", kLater), kNow), DeliveryHub::Delivery::Stored);
    hub.reportRefusal(kToken, refusal("b", "BadTopic"), true);

    // Clears both kinds of leftovers for the token, the stored "a" and the news of refusal "b".
    hub.forget(kToken);
    EXPECT_EQ(hub.storedCount(), 0U);
    EXPECT_EQ(hub.newsCount(), 0U);
}

}  // namespace
}  // namespace corvane::pushd
