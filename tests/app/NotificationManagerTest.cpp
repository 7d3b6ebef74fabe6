#include "notifications/NotificationManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "StandardOutputCapture.h"

namespace corvane {
namespace {

using testing::PlatformFixture;

class NotificationManagerTest : public PlatformFixture {
  protected:
    RefPtr<NotificationManager> manager = NotificationManager::create();

    // Counts change signals.
    int signals = 0;
    AnyCancellable subscription = manager->objectWillChange().sink([this] { ++signals; });
};

TEST_F(NotificationManagerTest, StartsWithPlaceholdersAndQueriesSettingsAtOnce) {
    EXPECT_EQ(manager->notificationStatus.get(), "Unknown");
    EXPECT_EQ(manager->pushNotificationToken.get(), "No Token");
    EXPECT_EQ(notificationCenter.settingsQueryCount(), 1u);
    EXPECT_EQ(notificationCenter.pendingAuthorizationRequests(), 0u);
}

TEST_F(NotificationManagerTest, MapsEverySettingsAnswerToAStatusText) {
    const struct {
        UNAuthorizationStatus status;
        const char* text;
    } cases[] = {
        {0, "Not Determined"}, {1, "Denied"},  {2, "Authorized"}, {3, "Authorized"},
        {4, "Authorized"},     {5, "Unknown"}, {-1, "Unknown"},   {1000, "Unknown"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.status);
        if (notificationCenter.pendingSettingsQueries() == 0) {
            manager->refreshNotificationStatus();
        }
        const int signalsBefore = signals;
        ASSERT_TRUE(notificationCenter.answerSettings(each.status));
        EXPECT_EQ(signals, signalsBefore) << "written off the main queue";
        mainQueue.runUntilIdle();
        EXPECT_EQ(manager->notificationStatus.get(), each.text);
    }
}

TEST_F(NotificationManagerTest, RefreshSignalsEvenWhenTheTextDoesNotChange) {
    notificationCenter.answerSettings(UNAuthorizationStatusDenied);
    mainQueue.runUntilIdle();
    manager->refreshNotificationStatus();
    notificationCenter.answerSettings(UNAuthorizationStatusDenied);
    mainQueue.runUntilIdle();

    EXPECT_EQ(manager->notificationStatus.get(), "Denied");
    EXPECT_EQ(signals, 2);
}

TEST_F(NotificationManagerTest, PendingSettingsQueryKeepsTheManagerAlive) {
    WeakPtr<NotificationManager> weak = manager->makeWeakPtr();
    subscription.cancel();
    manager = nullptr;
    ASSERT_TRUE(weak.strong()) << "the first query holds the manager strongly";

    notificationCenter.answerSettings(UNAuthorizationStatusAuthorized);
    mainQueue.runUntilIdle();
    EXPECT_FALSE(weak.strong()) << "released once the answer was written";
}

TEST_F(NotificationManagerTest, GrantGivesAuthorizedAndExactlyOneRegistration) {
    manager->requestNotificationAuthorization();
    ASSERT_EQ(notificationCenter.requestedOptions(), std::vector<UNAuthorizationOptions>{7});
    notificationCenter.answerAuthorization(true);
    EXPECT_EQ(application.registrationCount, 0u) << "registration waits for the main queue";
    mainQueue.runUntilIdle();

    EXPECT_EQ(manager->notificationStatus.get(), "Authorized");
    EXPECT_EQ(application.registrationCount, 1u);
}

TEST_F(NotificationManagerTest, RefusalOrFailureGivesDeniedAndNoRegistration) {
    manager->requestNotificationAuthorization();
    manager->requestNotificationAuthorization();
    notificationCenter.answerAuthorization(false);
    notificationCenter.answerAuthorization(false, NSError{"UNErrorDomain", 1, "not allowed"});
    mainQueue.runUntilIdle();

    EXPECT_EQ(manager->notificationStatus.get(), "Denied");
    EXPECT_EQ(application.registrationCount, 0u);
    EXPECT_EQ(signals, 2);
}

TEST_F(NotificationManagerTest, GrantAfterTheManagerIsGoneStillRegisters) {
    manager->requestNotificationAuthorization();
    notificationCenter.answerSettings(UNAuthorizationStatusNotDetermined);
    mainQueue.runUntilIdle();
    WeakPtr<NotificationManager> weak = manager->makeWeakPtr();
    subscription.cancel();
    manager = nullptr;
    ASSERT_FALSE(weak.strong()) << "a permission request holds the manager only weakly";

    notificationCenter.answerAuthorization(true);
    mainQueue.runUntilIdle();
    EXPECT_EQ(application.registrationCount, 1u);
}

TEST_F(NotificationManagerTest, TokenIsPublishedAsLowercaseHexInALaterTaskAndPrinted) {
    const struct {
        Data token;
        const char* text;
    } cases[] = {
        {{0x00, 0x0f, 0xa0, 0xff}, "000fa0ff"},
        {{}, ""},
        {{0x0a, 0xb1, 0x7c}, "0ab17c"},
    };
    testing::StandardOutputCapture output;
    int expectedSignals = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        manager->setPushNotificationToken(each.token);  // Called on the main thread.
        EXPECT_NE(manager->pushNotificationToken.get(), each.text);
        EXPECT_EQ(signals, expectedSignals) << "the write waits for a main-queue task";
        mainQueue.runUntilIdle();
        EXPECT_EQ(manager->pushNotificationToken.get(), each.text);
        EXPECT_EQ(signals, ++expectedSignals);
    }
    EXPECT_EQ(output.text(), "000fa0ff\n\n0ab17c\n");
}

TEST_F(NotificationManagerTest, TokenFromAnotherThreadIsWrittenOnTheMainQueue) {
    testing::StandardOutputCapture output;
    std::thread([manager = manager] { manager->setPushNotificationToken(Data(32, 0xab)); }).join();
    EXPECT_EQ(manager->pushNotificationToken.get(), "No Token");
    mainQueue.runUntilIdle();

    std::string expected;
    for (int index = 0; index < 32; ++index) {
        expected += "ab";
    }
    EXPECT_EQ(manager->pushNotificationToken.get(), expected);
    EXPECT_EQ(output.lines(), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace corvane
