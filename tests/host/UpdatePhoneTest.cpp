// The phone's rules: for each state and event, the next state and what the shell must do.
#include "phone/UpdatePhone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

PhoneState on(PhoneScreen screen) {
    PhoneState state;
    state.screen = screen;
    return state;
}

PhoneState withAlert(PhoneState state) {
    state.permissionAlertShown = true;
    return state;
}

// `count` banners, the newest (highest id) first, and the next id after them.
PhoneState withBanners(PhoneState state, int count) {
    for (int id = 1; id <= count; ++id) {
        state.banners.insert(state.banners.begin(), Banner{static_cast<std::uint64_t>(id),
                                                           {"", "", "push " + std::to_string(id)}});
    }
    state.nextBannerId = static_cast<std::uint64_t>(count) + 1;
    return state;
}

PhoneState withoutBanner(PhoneState state, std::uint64_t id) {
    std::erase_if(state.banners, [id](const Banner& banner) { return banner.id == id; });
    return state;
}

const PushAlert kAlert{"Title", "Subtitle", "Body"};

struct UpdateCase {
    std::string name;
    PhoneState before;
    PhoneEvent event;
    PhoneState after;
    std::vector<PhoneEffect> effects;
};

std::vector<UpdateCase> cases() {
    const PhoneState app = on(PhoneScreen::app);
    const PhoneState home = on(PhoneScreen::home);
    const PhoneState settings = on(PhoneScreen::settings);

    PhoneState firstBanner = home;
    firstBanner.banners = {Banner{1, kAlert}};
    firstBanner.nextBannerId = 2;

    PhoneState fourthPushesOut = withBanners(home, 3);
    fourthPushesOut.banners.insert(fourthPushesOut.banners.begin(), Banner{4, kAlert});
    fourthPushesOut.banners.pop_back();
    fourthPushesOut.nextBannerId = 5;

    PhoneState backInApp = withBanners(home, 2);
    backInApp.screen = PhoneScreen::app;
    backInApp.banners.clear();

    return {
        // The permission alert.
        {"a request shows the alert", app, PermissionRequested{}, withAlert(app), {PublishState{}}},
        {"a second request shares the alert",
         withAlert(app),
         PermissionRequested{},
         withAlert(app),
         {}},
        {"allowing stores, draws, then answers",
         withAlert(app),
         PermissionAnswered{true},
         app,
         {SaveNotificationDecision{true}, PublishState{}, AnswerPermissionRequests{true}}},
        {"denying stores, draws, then answers",
         withAlert(app),
         PermissionAnswered{false},
         app,
         {SaveNotificationDecision{false}, PublishState{}, AnswerPermissionRequests{false}}},
        {"an answer with no alert up does nothing", app, PermissionAnswered{true}, app, {}},

        // The app's tree.
        {"typing reaches the app", app, TextTyped{"0.1", "Hi"}, app, {TypeInApp{"0.1", "Hi"}}},
        {"typing reaches the app behind the alert",
         withAlert(app),
         TextTyped{"0.1", "Hi"},
         withAlert(app),
         {TypeInApp{"0.1", "Hi"}}},
        {"typing off the app goes nowhere", home, TextTyped{"0.1", "Hi"}, home, {}},
        {"a tap reaches the app", app, NodeTapped{"0.2"}, app, {TapInApp{"0.2"}}},
        {"the alert keeps taps from the app",
         withAlert(app),
         NodeTapped{"0.2"},
         withAlert(app),
         {}},
        {"a tap off the app goes nowhere", settings, NodeTapped{"0.2"}, settings, {}},
        {"a new tree is drawn", app, AppRendered{}, app, {PublishState{}}},
        {"a new pasteboard is drawn", home, PasteboardChanged{}, home, {PublishState{}}},

        // Screens.
        {"home from the app", app, HomePressed{}, home, {PublishState{}}},
        {"home from the settings page", settings, HomePressed{}, home, {PublishState{}}},
        {"home on the home screen does nothing", home, HomePressed{}, home, {}},
        {"the app suspends to the home screen", app, AppSuspended{}, home, {PublishState{}}},
        {"a suspend off the app does nothing", settings, AppSuspended{}, settings, {}},
        {"the app opens its settings page", app, AppSettingsOpened{}, settings, {PublishState{}}},
        {"the icon brings the app forward and clears the banners",
         withBanners(home, 2),
         AppIconTapped{},
         backInApp,
         {PublishState{}, PostWillEnterForeground{}}},
        {"back from the settings page brings the app forward",
         settings,
         AppIconTapped{},
         app,
         {PublishState{}, PostWillEnterForeground{}}},
        {"the icon while in the app does nothing", app, AppIconTapped{}, app, {}},
        {"the settings switch stores and draws",
         settings,
         NotificationsSwitched{false},
         settings,
         {SaveNotificationDecision{false}, PublishState{}}},

        // Banners.
        {"a push in the background shows a banner that expires",
         home,
         PushReceived{"a-1", kAlert},
         firstBanner,
         {PublishState{}, ScheduleBannerExpiry{1, kBannerLifetime}}},
        {"a push with a body only shows it",
         settings,
         PushReceived{"a-1", {"", "", "Body"}},
         [&] {
             PhoneState shown = settings;
             shown.banners = {Banner{1, {"", "", "Body"}}};
             shown.nextBannerId = 2;
             return shown;
         }(),
         {PublishState{}, ScheduleBannerExpiry{1, kBannerLifetime}}},
        {"a fourth banner pushes the oldest out",
         withBanners(home, 3),
         PushReceived{"a-4", kAlert},
         fourthPushesOut,
         {PublishState{}, ScheduleBannerExpiry{4, kBannerLifetime}}},
        {"a push in the foreground is only logged",
         app,
         PushReceived{"a-1", kAlert},
         app,
         {LogLine{"push a-1 arrived in the foreground; not presented"}}},
        {"a background push shows nothing", home, PushReceived{"a-1", {}}, home, {}},
        {"an expired banner goes",
         withBanners(home, 2),
         BannerExpired{1},
         withoutBanner(withBanners(home, 2), 1),
         {PublishState{}}},
        {"a banner already gone expires quietly",
         withBanners(home, 2),
         BannerExpired{9},
         withBanners(home, 2),
         {}},
        {"a tapped banner brings the app forward",
         withBanners(home, 2),
         BannerTapped{2},
         backInApp,
         {PublishState{}, PostWillEnterForeground{}}},
    };
}

TEST(UpdatePhoneTest, EachEventGivesItsStateAndEffects) {
    for (const UpdateCase& row : cases()) {
        SCOPED_TRACE(row.name);
        const PhoneUpdate update = updatePhone(row.before, row.event);
        EXPECT_EQ(update.state, row.after);
        EXPECT_EQ(update.effects, row.effects);
    }
}

}  // namespace
}  // namespace corvane
