// The observation mechanism the screen relies on: published texts, change signals,
// subscriptions and their cancellation, and reference counting across threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/NSNotificationCenter.h"
#include "platform/ObservableObject.h"
#include "platform/Published.h"
#include "platform/RefCounted.h"

namespace corvane {
namespace {

struct Model : ObservableObject {
    Published<std::string> text{*this, "initial"};
};

TEST(Published, SignalsBeforeStoringOnEveryWriteButNotForTheInitialValue) {
    Model model;
    std::vector<std::string> seenDuringSignal;
    AnyCancellable subscription =
        model.objectWillChange().sink([&] { seenDuringSignal.push_back(model.text.get()); });

    EXPECT_TRUE(seenDuringSignal.empty());
    model.text = "first";
    model.text = "first";  // Equal values signal too.
    model.text = "second";

    EXPECT_EQ(seenDuringSignal, (std::vector<std::string>{"initial", "first", "first"}));
    EXPECT_EQ(model.text.get(), "second");
}

TEST(Published, CancelledSubscriptionsHearNothingEvenMidSignal) {
    Model model;
    int firstCount = 0;
    int secondCount = 0;
    AnyCancellable second;
    AnyCancellable first = model.objectWillChange().sink([&] {
        ++firstCount;
        second.cancel();  // Cancelling a later subscriber during a send silences it at once.
    });
    second = model.objectWillChange().sink([&] { ++secondCount; });

    model.text = "a";
    first.cancel();
    model.text = "b";

    EXPECT_EQ(firstCount, 1);
    EXPECT_EQ(secondCount, 0);
}

TEST(Published, CancellableMayOutliveThePublisher) {
    AnyCancellable subscription;
    {
        Model model;
        subscription = model.objectWillChange().sink([] {});
    }
    subscription.cancel();  // Must not touch the destroyed publisher.
    SUCCEED();
}

TEST(NSNotificationCenter, DeliversByNameUntilTheTokenGoes) {
    NSNotificationCenter center;
    int sender = 0;
    int received = 0;
    {
        AnyCancellable token = center.publisher(UIApplicationWillEnterForegroundNotification)
                                   .sink([&](const NSNotification&) { ++received; });
        center.post(UIApplicationWillEnterForegroundNotification, &sender);
        center.post("SomethingElse");
        center.post(UIApplicationWillEnterForegroundNotification);
        EXPECT_EQ(center.subscriberCount(UIApplicationWillEnterForegroundNotification), 1u);
    }
    center.post(UIApplicationWillEnterForegroundNotification);

    EXPECT_EQ(received, 2);
    EXPECT_EQ(center.subscriberCount(UIApplicationWillEnterForegroundNotification), 0u);
}

struct Counted : RefCounted<Counted> {
    explicit Counted(int& destroyed) : destroyed_(destroyed) {
        selfDuringConstruction = RefPtr<Counted>(this);
    }
    ~Counted() { ++destroyed_; }
    RefPtr<Counted> selfDuringConstruction;
    int& destroyed_;
};

TEST(RefCounted, ReferencesTakenDuringConstructionKeepTheObject) {
    int destroyed = 0;
    RefPtr<Counted> object = adoptRef(new Counted(destroyed));
    WeakPtr<Counted> weak = object->makeWeakPtr();
    RefPtr<Counted> held = std::move(object->selfDuringConstruction);

    object = nullptr;
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(weak.strong());

    held = nullptr;
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(weak.strong());
}

TEST(RefCounted, ReferencesReleasedOnManyThreadsDestroyOnce) {
    int destroyed = 0;
    {
        RefPtr<Counted> object = adoptRef(new Counted(destroyed));
        object->selfDuringConstruction = nullptr;
        std::vector<std::thread> threads;
        for (int index = 0; index < 4; ++index) {
            threads.emplace_back([copy = object, weak = object->makeWeakPtr()] {
                for (int round = 0; round < 1000; ++round) {
                    RefPtr<Counted> upgraded = weak.strong();
                    EXPECT_TRUE(upgraded);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace corvane
