#include "app/CorvaneApp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeadlessRenderer.h"
#include "PlatformFixture.h"
#include "StandardOutputCapture.h"
#include "screen/NotificationsView.h"

namespace corvane {
namespace {

class CorvaneAppTest : public testing::PlatformFixture {
  protected:
    StringsTable strings;
    testing::HeadlessRenderer renderer;
    bool mainLoopRan = false;
    ApplicationLaunch launch{{renderer, strings, [this] { mainLoopRan = true; }, std::nullopt}};
};

TEST_F(CorvaneAppTest, StartsUpInThePlatformsOrderAndRunsTheMainLoop) {
    EXPECT_EQ(appMain<CorvaneApp>(), 0);

    auto* delegate = dynamic_cast<AppDelegate*>(launch.delegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(application.delegate(), delegate);
    EXPECT_EQ(notificationCenter.delegate(), delegate);
    // The manager's first query (the delegate's construction), the launch handler, then the
    // shown screen's refresh, request and the field's refresh.
    ASSERT_GE(notificationCenter.calls().size(), 2u);
    EXPECT_EQ(notificationCenter.calls()[0], "settings");
    EXPECT_EQ(notificationCenter.calls()[1], "setDelegate");
    EXPECT_EQ(notificationCenter.settingsQueryCount(), 3u);
    EXPECT_NE(renderer.field("Title"), nullptr);
    EXPECT_TRUE(mainLoopRan);
}

TEST_F(CorvaneAppTest, ScreenAndDelegateShareOneManagerAcrossRebuilds) {
    launch.start([] { return std::make_unique<CorvaneApp>(); });
    auto& delegate = dynamic_cast<AppDelegate&>(*launch.delegate());
    ViewGraph& scene = *launch.scene();

    // Another value of the app type leads to the same delegate.
    CorvaneApp again;
    EXPECT_EQ(&again.appDelegate.wrappedValue(), &delegate);

    // The delegate's tokens and the center's answers reach what the screen shows.
    testing::StandardOutputCapture output;
    delegate.applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, {0xab, 0xcd});
    while (notificationCenter.answerSettings(UNAuthorizationStatusAuthorized)) {
    }
    mainQueue.runUntilIdle();
    EXPECT_NE(renderer.text("abcd"), nullptr);
    EXPECT_EQ(output.lines(), std::vector<std::string>{"abcd"});
    EXPECT_NE(renderer.text("Authorized"), nullptr);
    EXPECT_NE(renderer.button("Send Notification and Leave App"), nullptr);
    EXPECT_GE(scene.evaluationCount(), 2u);
    EXPECT_EQ(notificationCenter.settingsQueryCount(), 3u) << "one manager, one first query";
}

// Removed from the phone, the app ends; installed again, it launches as a new instance that
// knows nothing of the old one (its token, its screen's state).
TEST_F(CorvaneAppTest, EndsAndLaunchesAgainAsANewInstance) {
    launch.start([] { return std::make_unique<CorvaneApp>(); });
    dynamic_cast<AppDelegate&>(*launch.delegate())
        .applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, {0xab, 0xcd});
    mainQueue.runUntilIdle();
    ASSERT_NE(renderer.text("abcd"), nullptr);
    const auto queriesOfTheFirst = notificationCenter.settingsQueryCount();

    launch.terminate();
    EXPECT_FALSE(launch.running());
    EXPECT_EQ(launch.scene(), nullptr);
    EXPECT_EQ(application.delegate(), nullptr);
    EXPECT_EQ(notificationCenter.delegate(), nullptr);
    launch.terminate();  // nothing left to end

    launch.launch();
    mainQueue.runUntilIdle();
    ASSERT_TRUE(launch.running());
    auto* delegate = dynamic_cast<AppDelegate*>(launch.delegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(application.delegate(), delegate);
    EXPECT_EQ(notificationCenter.delegate(), delegate);
    EXPECT_NE(renderer.field("Title"), nullptr);
    EXPECT_EQ(renderer.text("abcd"), nullptr) << "the new instance has no token yet";
    EXPECT_GT(notificationCenter.settingsQueryCount(), queriesOfTheFirst)
        << "a new manager asks for the settings again";
}

// An app that is not on the phone at start: the main loop runs without it until it launches.
class RemovedCorvaneAppTest : public testing::PlatformFixture {
  protected:
    StringsTable strings;
    testing::HeadlessRenderer renderer;
    bool mainLoopRan = false;
    ApplicationLaunch launch{
        {renderer, strings, [this] { mainLoopRan = true; }, std::nullopt, false}};
};

TEST_F(RemovedCorvaneAppTest, LaunchesOnlyWhenAsked) {
    EXPECT_EQ(appMain<CorvaneApp>(), 0);
    EXPECT_TRUE(mainLoopRan);
    EXPECT_FALSE(launch.running());
    EXPECT_EQ(application.delegate(), nullptr);
    EXPECT_EQ(renderer.field("Title"), nullptr);
    launch.launch();
    EXPECT_TRUE(launch.running());
    EXPECT_NE(application.delegate(), nullptr);
    EXPECT_NE(renderer.field("Title"), nullptr);
}

}  // namespace
}  // namespace corvane
