#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "StandardOutputCapture.h"

namespace corvane {
namespace {

using testing::PlatformFixture;

class AppDelegateTest : public PlatformFixture {};

TEST_F(AppDelegateTest, ConstructionCreatesTheManagerWhoseFirstQueryIsUnderWay) {
    AppDelegate delegate;
    ASSERT_TRUE(delegate.notificationManager);
    EXPECT_EQ(notificationCenter.settingsQueryCount(), 1u);
    EXPECT_EQ(notificationCenter.setDelegateCount(), 0u);

    notificationCenter.answerSettings(UNAuthorizationStatusDenied);
    mainQueue.runUntilIdle();
    EXPECT_EQ(delegate.notificationManager->notificationStatus.get(), "Denied");
}

TEST_F(AppDelegateTest, LaunchBecomesTheCenterDelegateWhateverTheOptions) {
    const UIApplicationLaunchOptions launches[] = {
        std::nullopt,
        std::map<std::string, std::string>{
            {"UIApplicationLaunchOptionsRemoteNotificationKey", "{}"}},
    };
    for (const auto& options : launches) {
        AppDelegate delegate;
        EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(application, options));
        EXPECT_EQ(notificationCenter.delegate(), &delegate);
        // Launch itself asks for nothing more: no permission request, no registration.
        EXPECT_EQ(notificationCenter.pendingAuthorizationRequests(), 0u);
        EXPECT_EQ(application.registrationCount, 0u);
        notificationCenter.setDelegate(nullptr);
    }
}

TEST_F(AppDelegateTest, EveryTokenReachesTheManagerInOrderAndFailuresChangeNothing) {
    AppDelegate delegate;
    testing::StandardOutputCapture output;

    delegate.applicationDidFailToRegisterForRemoteNotificationsWithError(
        application, NSError{"corvane", 3, "no push service"});
    mainQueue.runUntilIdle();
    EXPECT_EQ(delegate.notificationManager->pushNotificationToken.get(), "No Token");

    delegate.applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, {0x01, 0x02});
    delegate.applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, {});
    delegate.applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, {0xfe});
    mainQueue.runUntilIdle();
    delegate.applicationDidFailToRegisterForRemoteNotificationsWithError(
        application, NSError{"corvane", 3, "no push service"});
    mainQueue.runUntilIdle();

    EXPECT_EQ(delegate.notificationManager->pushNotificationToken.get(), "fe");
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"0102", "", "fe"}));
}

}  // namespace
}  // namespace corvane
