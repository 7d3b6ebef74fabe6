// The phone's rules: for each state and event, the next state and what the shell must do.
#include "phone/UpdatePhone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// The starting point of the states below. Notifications are allowed here, so a state that needs
// them off or undecided has to clear the flag itself; the other fields keep PhoneState's defaults.
PhoneState on(PhoneScreen screen) {
    PhoneState state;
    state.screen = screen;
    state.notificationsAllowed = true;
    return state;
}

// Like the helpers below, it takes the state by value and returns the changed copy, so calls can
// be nested and the state passed in stays as it was.
PhoneState withAlert(PhoneState state) {
    state.permissionAlertShown = true;
    return state;
}

// `apnsId` is that of the push it came with: "a-1" for the push an event brings.
DeliveredNotification notification(std::uint64_t id, PushAlert alert, std::string collapseId = "",
                                   std::string apnsId = "a-1") {
    // `level` and `onLockScreen` keep their defaults here. States for passive pushes or for the
    // lock screen set them on the entry afterwards.
    DeliveredNotification delivered;
    delivered.id = id;
    delivered.apnsId = std::move(apnsId);
    delivered.alert = std::move(alert);
    delivered.collapseId = std::move(collapseId);
    return delivered;
}

// `count` notifications delivered, each with its banner, the newest (highest id) first, and
// the next ids after them.
PhoneState withBanners(PhoneState state, int count) {
    // Inserting at the front puts the highest id first: a count of 3 gives 3, 2, 1, and of two
    // entries notification 1 is at index 1. The texts, collapse ids and APNs ids all carry the
    // number, so "collapse-1" and "push-1" belong to notification 1.
    for (int number = 1; number <= count; ++number) {
        const auto id = static_cast<std::uint64_t>(number);
        const auto delivered =
            notification(id, {"", "", "push " + std::to_string(number)},
                         "collapse-" + std::to_string(number), "push-" + std::to_string(number));
        state.delivered.insert(state.delivered.begin(), delivered);
        // A banner holds its own copy of the notification, so a state in which an entry changes
        // under its banner has to change both places.
        state.banners.insert(state.banners.begin(), Banner{id, delivered});
    }
    // Both counters go on from the last id used, so three banners leave 4 as the next one. Banner
    // ids and notification ids run equal here, but they are separate counts and part as soon as
    // one moves without the other.
    state.nextBannerId = static_cast<std::uint64_t>(count) + 1;
    state.nextNotificationId = static_cast<std::uint64_t>(count) + 1;
    return state;
}

// The id "a-1" is also the default of notification() and the one outcome() uses, so an expected
// entry built with the defaults matches the one this push brings. An empty alert makes it a
// background push.
PushReceived push(PushAlert alert, std::string collapseId = "") {
    PushPresentation presentation;
    presentation.alert = std::move(alert);
    presentation.collapseId = std::move(collapseId);
    return PushReceived{"a-1", presentation};
}

// Takes away the banner alone; the delivered entry and both counters stay, which is what an expiry
// is expected to leave. An id without a banner changes nothing.
PhoneState withoutBanner(PhoneState state, std::uint64_t id) {
    std::erase_if(state.banners, [id](const Banner& banner) { return banner.id == id; });
    return state;
}

// Three different texts, so that a field lost or swapped on the way to the notification shows up
// in the comparison.
const PushAlert kAlert{"Title", "Subtitle", "Body"};

// Locked over `state`'s screen, dark or lit (then after `wakes` wakes).
PhoneState lockedDark(PhoneState state) {
    // The screen underneath is kept, because unlocking returns to it, and the count of wakes is
    // left alone: locking is not a wake.
    state.locked = true;
    state.lit = false;
    return state;
}

// `wakes` must agree with the number in the timeout that the same row expects. The default of 1 is
// the first wake of a phone that has had none.
PhoneState lockedLit(PhoneState state, std::uint64_t wakes = 1) {
    state.locked = true;
    state.lit = true;
    state.lockScreenWakes = wakes;
    return state;
}

// The notifications as if they came while locked: on the lock screen's list.
PhoneState listedOnLockScreen(PhoneState state) {
    // The flag belongs to each notification and not to the phone, so a list can mix entries from
    // before the lock with ones that came during it, as litAgainByPush does.
    for (DeliveredNotification& delivered : state.delivered) {
        delivered.onLockScreen = true;
    }
    return state;
}

// Unlocked after `wakes` wakes: the count goes on, so that no timeout set before counts later.
PhoneState unlockedAfter(PhoneState state, std::uint64_t wakes) {
    state.lockScreenWakes = wakes;
    return state;
}

// The number comes back in LockScreenTimedOut, where it is held against the phone's current count
// of wakes. After wake 3, a timeout carrying 2 is stale and leaves the screen lit.
ScheduleLockScreenTimeout darkAfterWake(std::uint64_t wake) {
    return ScheduleLockScreenTimeout{wake, kLockScreenLitTime};
}

// The outcome recorded for the push "a-1". `replacedApnsId` is the id of the push whose
// notification it replaced, such as "push-1" for an entry made by withBanners, and stays empty
// when it replaced none.
RecordPushOutcome outcome(PushOutcome what, std::string replacedApnsId = "") {
    return RecordPushOutcome{"a-1", what, std::move(replacedApnsId)};
}

// One row of the table. `after` is compared as a whole, so a field that changes without being
// meant to fails the row too. The effects are compared in order, and an empty list means that the
// event asks nothing of the shell.
struct UpdateCase {
    std::string name;
    PhoneState before;
    PhoneEvent event;
    PhoneState after;
    std::vector<PhoneEffect> effects;
};

// Builds the states by hand as changed copies of one another, then lists the rows that use them.
// None comes out of updatePhone, so the expectations do not depend on the code under test. A
// change to a state near the top reaches the ones copied from it further down.
std::vector<UpdateCase> cases() {
    const PhoneState app = on(PhoneScreen::app);
    const PhoneState home = on(PhoneScreen::home);
    const PhoneState settings = on(PhoneScreen::settings);
    // Serves twice: under the alert it is the phone before an answer, and without the alert it is
    // what denying leaves behind.
    PhoneState undecided = app;
    undecided.notificationsAllowed = false;

    // The first push on a phone with nothing delivered: notification and banner each take id 1
    // from their own counter, and both counters move on to 2.
    PhoneState firstBanner = home;
    firstBanner.delivered = {notification(1, kAlert)};
    firstBanner.banners = {Banner{1, notification(1, kAlert)}};
    firstBanner.nextBannerId = 2;
    firstBanner.nextNotificationId = 2;

    // Banners 3, 2, 1 get 4 in front, and pop_back takes banner 1 away. The delivered list is not
    // cut, so all four notifications stay in the Notification Center.
    PhoneState fourthPushesOut = withBanners(home, 3);
    fourthPushesOut.delivered.insert(fourthPushesOut.delivered.begin(), notification(4, kAlert));
    fourthPushesOut.banners.insert(fourthPushesOut.banners.begin(),
                                   Banner{4, notification(4, kAlert)});
    fourthPushesOut.banners.pop_back();
    fourthPushesOut.nextBannerId = 5;
    fourthPushesOut.nextNotificationId = 5;

    // Removed: no icon, nothing of the app left, its notifications not decided on.
    PhoneState removed = home;
    removed.appInstalled = false;
    removed.appRunning = false;
    removed.notificationsAllowed = false;
    // Only the icon is back. The app is not running, and notifications are still not allowed, so a
    // new install has to ask again.
    PhoneState reinstalled = removed;
    reinstalled.appInstalled = true;
    // What a removal takes away: the badge, the notifications and their banners, the alert.
    PhoneState decorated = withAlert(withBanners(app, 2));
    decorated.badge = 5;
    // The counters outlive the removal: ids 1 and 2 were used, so 3 is next. Were they to start
    // over, an expiry still pending for an old banner could take away a new one with the same id.
    PhoneState removedWithIds = removed;
    removedWithIds.nextBannerId = 3;
    removedWithIds.nextNotificationId = 3;
    PhoneState centerOpen = withBanners(home, 1);
    centerOpen.notificationCenterShown = true;
    // The copy of `removed` also says that the Notification Center is put away. One notification
    // had come before, hence 2 as the next ids.
    PhoneState removedFromCenter = removed;
    removedFromCenter.nextBannerId = 2;
    removedFromCenter.nextNotificationId = 2;

    // appRunning is what separates this state from `reinstalled`, and it decides what the icon
    // does: a running app is told that it comes forward, one that is not running is launched.
    PhoneState launchedThenHome = reinstalled;
    launchedThenHome.appRunning = true;
    PhoneState launchedInApp = launchedThenHome;
    launchedInApp.screen = PhoneScreen::app;
    // The order counts: the app is ended before its removal is stored and its token retired, and
    // the phone is drawn last, once there is nothing more to take away.
    const std::vector<PhoneEffect> kRemoval = {EndApp{}, SaveAppRemoved{}, RetireDeviceToken{},
                                               PublishState{}};

    // Bringing the app forward clears the banners but not the delivered entries. Only a tap on a
    // notification takes its own entry away.
    PhoneState backInApp = withBanners(home, 2);
    backInApp.screen = PhoneScreen::app;
    backInApp.banners.clear();

    // Banner 2 tapped: its notification is gone, the other one stays.
    PhoneState tappedBackInApp = backInApp;
    std::erase_if(tappedBackInApp.delivered, [](const auto& shown) { return shown.id == 2; });

    // A push with the collapse id of notification 1, whose banner is still up: both show
    // the new texts in place.
    PhoneState collapsedInPlace = withBanners(home, 2);
    // Newest first, so index 1 is notification 1. It keeps its id and its place behind
    // notification 2, while its texts become those of kAlert and its APNs id turns from "push-1"
    // into "a-1". No counter moves, since nothing new was added.
    collapsedInPlace.delivered[1] = notification(1, kAlert, "collapse-1");
    collapsedInPlace.banners[1].notification = notification(1, kAlert, "collapse-1");

    // The same once banner 1 has gone: the entry changes in place and a new banner comes.
    PhoneState collapsedAfterBanner = withoutBanner(withBanners(home, 2), 1);
    // Here the two counts part: the new banner takes id 3 but shows notification 1. So
    // nextBannerId goes to 4 while nextNotificationId stays at 3.
    collapsedAfterBanner.delivered[1] = notification(1, kAlert, "collapse-1");
    collapsedAfterBanner.banners.insert(collapsedAfterBanner.banners.begin(),
                                        Banner{3, notification(1, kAlert, "collapse-1")});
    collapsedAfterBanner.nextBannerId = 4;

    // A full Notification Center drops its oldest entry for a new one.
    PhoneState full = home;
    // Appending while counting down puts the newest first, as in the other lists. The loop ends
    // when the unsigned id reaches 0, before it could wrap around. The last entry, id 1, is the
    // one that pop_back drops below.
    for (std::uint64_t id = kMaxDeliveredNotifications; id >= 1; --id) {
        full.delivered.push_back(notification(id, {"", "", "old"}, "", "old"));
    }
    full.nextNotificationId = kMaxDeliveredNotifications + 1;
    PhoneState fullAfterOneMore = full;
    fullAfterOneMore.delivered.pop_back();
    fullAfterOneMore.delivered.insert(fullAfterOneMore.delivered.begin(),
                                      notification(kMaxDeliveredNotifications + 1, kAlert));
    // None of the old entries had a banner, so the banner count is still at its start: the banner
    // is number 1 although its notification has the highest id so far.
    fullAfterOneMore.banners = {Banner{1, notification(kMaxDeliveredNotifications + 1, kAlert)}};
    fullAfterOneMore.nextBannerId = 2;
    fullAfterOneMore.nextNotificationId = kMaxDeliveredNotifications + 2;

    // Both banners are gone first, so what the Notification Center rows change is the list and the
    // screen alone.
    PhoneState centerShown = withoutBanner(withoutBanner(withBanners(home, 2), 1), 2);
    centerShown.notificationCenterShown = true;
    PhoneState openedSecond = centerShown;
    openedSecond.notificationCenterShown = false;
    openedSecond.screen = PhoneScreen::app;
    // Opening an entry removes that one and leaves notification 1; the Notification Center closes
    // as the app comes to the front.
    std::erase_if(openedSecond.delivered, [](const auto& shown) { return shown.id == 2; });
    PhoneState cleared = centerShown;
    cleared.delivered.clear();
    PhoneState silent = home;
    silent.silent = true;
    PhoneState switchedOff = home;
    switchedOff.notificationsAllowed = false;
    // Two notifications from before the lock, in the Notification Center only, then pushes on
    // the locked phone.
    const PhoneState seenBeforeLock = withoutBanner(withoutBanner(withBanners(home, 2), 1), 2);
    // A push on the locked phone makes no banner, so only the notification count moves on and
    // nextBannerId stays as it was. The wake count goes from 0 to 1.
    PhoneState litByPush = lockedLit(home);
    litByPush.delivered = {notification(1, kAlert)};
    litByPush.delivered[0].onLockScreen = true;
    litByPush.nextNotificationId = 2;
    // Before the push the phone is at wake 3, so this one is the fourth. The new entry takes id 3
    // and is marked for the lock screen, while the two from before the lock stay unmarked behind
    // it.
    PhoneState litAgainByPush = lockedLit(seenBeforeLock, 4);
    litAgainByPush.delivered.insert(litAgainByPush.delivered.begin(), notification(3, kAlert));
    litAgainByPush.delivered[0].onLockScreen = true;
    litAgainByPush.nextNotificationId = 4;
    // Same entry as in litByPush, but the screen stays dark and the count of wakes does not move,
    // since a passive push wakes nothing. The entry's own level has to say passive too, or it
    // would not match what the push brought.
    PhoneState passiveInTheDark = lockedDark(home);
    passiveInTheDark.delivered = litByPush.delivered;
    passiveInTheDark.nextNotificationId = 2;
    PushReceived passivePush = push(kAlert);
    passivePush.presentation.level = InterruptionLevel::passive;
    passiveInTheDark.delivered[0].level = InterruptionLevel::passive;
    // A push with a badge and no alert: nothing is listed and the screen stays dark, yet the badge
    // is stored and drawn, and the outcome is withoutAlert.
    PushReceived badgeOnly{"a-1", {}};
    badgeOnly.presentation.badge = 6;
    PhoneState badgedInTheDark = lockedDark(home);
    badgedInTheDark.badge = 6;
    // Unlocked, what the lock screen listed stays in the Notification Center only.
    PhoneState lockScreenWithTwo = lockedLit(listedOnLockScreen(seenBeforeLock), 2);
    PhoneState openedFromLockScreen = seenBeforeLock;
    openedFromLockScreen.screen = PhoneScreen::app;
    std::erase_if(openedFromLockScreen.delivered, [](const auto& shown) { return shown.id == 2; });
    // Locking clears the banners and keeps both entries. The screen underneath is still the app,
    // although the phone is locked over it.
    PhoneState lockedOverAppAfterTwo = withBanners(app, 2);
    lockedOverAppAfterTwo.banners.clear();
    lockedOverAppAfterTwo = lockedDark(lockedOverAppAfterTwo);
    PhoneState focused = home;
    focused.focus = true;
    PhoneState controlCenter = home;
    controlCenter.controlCenterShown = true;
    PhoneState notificationCenter = home;
    notificationCenter.notificationCenterShown = true;

    // An app that asks for critical alerts too, before the answer and after it.
    const NotificationOptions everything{
        .alert = true, .badge = true, .sound = true, .criticalAlert = true};
    // Everything but critical alerts. It is what is left when the critical switch goes off, and
    // what the main switch grants when it goes on, whatever the app asked for beyond it.
    const NotificationOptions ordinary{.alert = true, .badge = true, .sound = true};
    // The options are kept as soon as the app asks, while the alert is still up, because the
    // answer event carries just yes or no.
    PhoneState askingForCritical = withAlert(undecided);
    askingForCritical.requestedOptions = everything;
    // What was asked for and what was granted are two fields. The request stays on record after
    // the answer, so that a later switch can be held against it.
    PhoneState grantedCritical = app;
    grantedCritical.requestedOptions = everything;
    grantedCritical.grantedOptions = everything;
    // Denying keeps the request and leaves the granted options at their default of none.
    PhoneState deniedCritical = undecided;
    deniedCritical.requestedOptions = everything;
    PhoneState criticalSwitchedOff = grantedCritical;
    criticalSwitchedOff.grantedOptions = ordinary;
    // Notifications are off although critical alerts were once asked for. Switching them on again
    // must not grant these along with the rest, hence `ordinary` in notifyingAgain.
    PhoneState notifyingWithout = settings;
    notifyingWithout.notificationsAllowed = false;
    notifyingWithout.requestedOptions = everything;
    PhoneState notifyingAgain = notifyingWithout;
    notifyingAgain.notificationsAllowed = true;
    notifyingAgain.grantedOptions = ordinary;

    // Switching notifications off empties both lists but leaves the counters at 3, so ids are not
    // used a second time.
    PhoneState switchedOffAfterTwo = withBanners(home, 2);
    switchedOffAfterTwo.notificationsAllowed = false;
    switchedOffAfterTwo.banners.clear();
    switchedOffAfterTwo.delivered.clear();

    // The rows read name, state before, event, state after, effects. In the expected effects, what
    // is stored comes before PublishState, and what the app or its requests are told comes after
    // it: by the time the app hears of a change, the change is on record and drawn.
    return {
        // The permission alert.
        {"a request shows the alert", app, PermissionRequested{}, withAlert(app), {PublishState{}}},
        {"a second request shares the alert",
         withAlert(app),
         PermissionRequested{},
         withAlert(app),
         {}},
        {"allowing stores, draws, then answers",
         withAlert(undecided),
         PermissionAnswered{true},
         app,
         {SaveNotificationDecision{true}, PublishState{}, AnswerPermissionRequests{true}}},
        {"denying stores, draws, then answers",
         withAlert(undecided),
         PermissionAnswered{false},
         undecided,
         {SaveNotificationDecision{false}, PublishState{}, AnswerPermissionRequests{false}}},
        {"an answer with no alert up does nothing", app, PermissionAnswered{true}, app, {}},
        {"a request keeps what the app asks for",
         undecided,
         PermissionRequested{everything},
         askingForCritical,
         {PublishState{}}},
        {"a request while the alert is up adds what it asks for",
         withAlert(undecided),
         PermissionRequested{everything},
         askingForCritical,
         {}},
        {"allowing grants what the app asked for, critical alerts too",
         askingForCritical,
         PermissionAnswered{true},
         grantedCritical,
         {SaveNotificationDecision{true, everything, everything}, PublishState{},
          AnswerPermissionRequests{true}}},
        {"denying grants nothing",
         askingForCritical,
         PermissionAnswered{false},
         deniedCritical,
         {SaveNotificationDecision{false, everything, {}}, PublishState{},
          AnswerPermissionRequests{false}}},
        {"the critical alerts switch stores the options",
         grantedCritical,
         CriticalAlertsSwitched{false},
         criticalSwitchedOff,
         {SaveNotificationDecision{true, everything, ordinary}, PublishState{}}},
        {"the critical alerts switch grants nothing the app did not ask for",
         app,
         CriticalAlertsSwitched{true},
         app,
         {}},
        {"notifications switched on grant all but critical alerts, which have their own switch",
         notifyingWithout,
         NotificationsSwitched{true},
         notifyingAgain,
         {SaveNotificationDecision{true, everything, ordinary}, PublishState{}}},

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
         [&] {
             // A lambda run on the spot, for a variant that one row alone needs: it copies a named
             // state, changes what the row is about and returns it.
             PhoneState off = settings;
             off.notificationsAllowed = false;
             return off;
         }(),
         {SaveNotificationDecision{false}, PublishState{}}},
        {"turned off, the notifications go",
         withBanners(home, 2),
         NotificationsSwitched{false},
         switchedOffAfterTwo,
         {SaveNotificationDecision{false}, PublishState{}}},
        {"the ring switch stores and draws",
         home,
         RingSwitched{true},
         silent,
         {SaveRingSwitch{true}, PublishState{}}},
        {"the ring switch as it is does nothing", silent, RingSwitched{true}, silent, {}},
        {"focus stores and draws",
         home,
         FocusSwitched{true},
         focused,
         {SaveFocus{true}, PublishState{}}},
        {"focus as it is does nothing", focused, FocusSwitched{true}, focused, {}},
        {"the control center comes down",
         home,
         ControlCenterShown{true},
         controlCenter,
         {PublishState{}}},
        {"the control center puts the notification center away",
         notificationCenter,
         ControlCenterShown{true},
         controlCenter,
         {PublishState{}}},
        {"the notification center puts the control center away",
         controlCenter,
         NotificationCenterShown{true},
         notificationCenter,
         {PublishState{}}},
        {"home puts the control center away", controlCenter, HomePressed{}, home, {PublishState{}}},

        // Banners.
        {"a push in the background shows a banner that expires",
         home,
         push(kAlert),
         firstBanner,
         {outcome(PushOutcome::banner), PublishState{}, ScheduleBannerExpiry{1, kBannerLifetime}}},
        {"a push with a body only shows it",
         settings,
         push({"", "", "Body"}),
         [&] {
             // The push came with a body alone, and the empty title and subtitle are expected to
             // stay empty, both in the entry and in the banner's copy of it.
             PhoneState shown = settings;
             shown.delivered = {notification(1, {"", "", "Body"})};
             shown.banners = {Banner{1, notification(1, {"", "", "Body"})}};
             shown.nextBannerId = 2;
             shown.nextNotificationId = 2;
             return shown;
         }(),
         {outcome(PushOutcome::banner), PublishState{}, ScheduleBannerExpiry{1, kBannerLifetime}}},
        {"a fourth banner pushes the oldest out",
         withBanners(home, 3),
         push(kAlert),
         fourthPushesOut,
         {outcome(PushOutcome::banner), PublishState{}, ScheduleBannerExpiry{4, kBannerLifetime}}},
        {"a push in the foreground is only logged",
         app,
         push(kAlert),
         app,
         {outcome(PushOutcome::foreground),
          LogLine{"push a-1 arrived in the foreground; not presented"}}},
        {"a push with notifications off is only logged",
         switchedOff,
         push(kAlert),
         switchedOff,
         {outcome(PushOutcome::notificationsOff),
          LogLine{"push a-1 arrived with notifications off; not presented"}}},
        {"a background push shows nothing", home, push({}), home, {outcome(PushOutcome::nothing)}},
        {"a collapse id replaces its notification and its banner in place",
         withBanners(home, 2),
         push(kAlert, "collapse-1"),
         collapsedInPlace,
         {outcome(PushOutcome::banner, "push-1"), PublishState{}}},
        {"a collapse id whose banner has gone replaces its entry and shows a new banner",
         withoutBanner(withBanners(home, 2), 1),
         push(kAlert, "collapse-1"),
         collapsedAfterBanner,
         {outcome(PushOutcome::banner, "push-1"), PublishState{},
          ScheduleBannerExpiry{3, kBannerLifetime}}},
        {"a full Notification Center drops its oldest",
         full,
         push(kAlert),
         fullAfterOneMore,
         {outcome(PushOutcome::banner), PublishState{}, ScheduleBannerExpiry{1, kBannerLifetime}}},
        {"an expired banner goes, its notification stays",
         withBanners(home, 2),
         BannerExpired{1},
         withoutBanner(withBanners(home, 2), 1),
         {PublishState{}}},
        {"a banner already gone expires quietly",
         withBanners(home, 2),
         BannerExpired{9},
         withBanners(home, 2),
         {}},
        {"a tapped banner brings the app forward and its notification goes",
         withBanners(home, 2),
         BannerTapped{2},
         tappedBackInApp,
         {PublishState{}, PostWillEnterForeground{}}},

        // The Notification Center.
        {"pulled down",
         withoutBanner(withoutBanner(withBanners(home, 2), 1), 2),
         NotificationCenterShown{true},
         centerShown,
         {PublishState{}}},
        {"an entry tapped brings the app forward and goes",
         centerShown,
         NotificationOpened{2},
         openedSecond,
         {PublishState{}, PostWillEnterForeground{}}},
        {"clear removes every entry",
         centerShown,
         NotificationsCleared{},
         cleared,
         {PublishState{}}},
        {"home puts it away",
         centerShown,
         HomePressed{},
         withoutBanner(withoutBanner(withBanners(home, 2), 1), 2),
         {PublishState{}}},

        // The side button and the lock screen.
        {"the side button locks in the dark, and the banners go, their notifications stay",
         withBanners(app, 2),
         SideButtonPressed{},
         lockedOverAppAfterTwo,
         {SaveLock{true}, PublishState{}}},
        {"the side button puts the Notification Center away as it locks",
         centerShown,
         SideButtonPressed{},
         lockedDark(seenBeforeLock),
         {SaveLock{true}, PublishState{}}},
        {"the side button lights a dark lock screen, which goes dark after a while",
         lockedDark(home),
         SideButtonPressed{},
         lockedLit(home),
         {PublishState{}, darkAfterWake(1)}},
        {"the side button darkens a lit lock screen",
         lockedLit(home, 3),
         SideButtonPressed{},
         [&] {
             // Starts from lockedLit and not lockedDark, because the wake count must still be 3:
             // going dark is not a wake.
             PhoneState dark = lockedLit(home, 3);
             dark.lit = false;
             return dark;
         }(),
         {PublishState{}}},
        {"untouched, the lit lock screen goes dark",
         lockedLit(home, 3),
         LockScreenTimedOut{3},
         [&] {
             // The timeout carries 3, the current wake, so it counts. The result is the same as
             // darkening the screen with the side button.
             PhoneState dark = lockedLit(home, 3);
             dark.lit = false;
             return dark;
         }(),
         {PublishState{}}},
        {"the timeout of an earlier wake leaves it lit",
         lockedLit(home, 3),
         LockScreenTimedOut{2},
         lockedLit(home, 3),
         {}},
        {"a touch keeps it lit a while longer",
         lockedLit(home, 3),
         LockScreenTouched{},
         lockedLit(home, 4),
         {darkAfterWake(4)}},
        {"a dark screen takes no touch",
         lockedDark(home),
         LockScreenTouched{},
         lockedDark(home),
         {}},
        {"a push that would show a banner lights the lock screen and is listed there instead",
         lockedDark(home),
         push(kAlert),
         litByPush,
         {outcome(PushOutcome::lockScreen), PublishState{}, darkAfterWake(1)}},
        {"a push on a lit lock screen keeps it lit another while, under the older ones",
         lockedLit(seenBeforeLock, 3),
         push(kAlert),
         litAgainByPush,
         {outcome(PushOutcome::lockScreen), PublishState{}, darkAfterWake(4)}},
        {"locked over the app, a push is presented: no app is in front",
         lockedDark(app),
         push(kAlert),
         [&] {
             // litByPush was built over the home screen, so the screen underneath is the one
             // difference. The app being that screen does not make this a foreground push while
             // the phone is locked.
             PhoneState lit = litByPush;
             lit.screen = PhoneScreen::app;
             return lit;
         }(),
         {outcome(PushOutcome::lockScreen), PublishState{}, darkAfterWake(1)}},
        {"a passive push is listed in the dark",
         lockedDark(home),
         passivePush,
         passiveInTheDark,
         {outcome(PushOutcome::passive), PublishState{}}},
        {"the badge changes on a locked phone, in the dark",
         lockedDark(home),
         badgeOnly,
         badgedInTheDark,
         {SaveBadge{6}, outcome(PushOutcome::withoutAlert), PublishState{}}},
        {"swiped up, it unlocks to the home screen it was locked on; the list stays in the "
         "Notification Center",
         lockScreenWithTwo,
         LockScreenSwiped{},
         unlockedAfter(seenBeforeLock, 2),
         {SaveLock{false}, PublishState{}}},
        {"swiped up, it unlocks into the app, which comes forward",
         lockedLit(app),
         LockScreenSwiped{},
         unlockedAfter(app, 1),
         {SaveLock{false}, PublishState{}, PostWillEnterForeground{}}},
        {"swiped up, it unlocks to the settings page",
         lockedLit(settings),
         LockScreenSwiped{},
         unlockedAfter(settings, 1),
         {SaveLock{false}, PublishState{}}},
        {"a dark screen takes no swipe", lockedDark(app), LockScreenSwiped{}, lockedDark(app), {}},
        {"an entry tapped on the lock screen unlocks into the app and goes",
         lockScreenWithTwo,
         LockScreenNotificationOpened{2},
         unlockedAfter(openedFromLockScreen, 2),
         {SaveLock{false}, PublishState{}, PostWillEnterForeground{}}},
        {"locked, the home control is out of reach",
         lockedLit(app),
         HomePressed{},
         lockedLit(app),
         {}},
        {"locked, the Notification Center is out of reach",
         lockedLit(home),
         NotificationCenterShown{true},
         lockedLit(home),
         {}},
        {"locked, taps and typing do not reach the app",
         lockedLit(app),
         NodeTapped{"0.2"},
         lockedLit(app),
         {}},
        {"locked, the icon does not open the app",
         lockedLit(home),
         AppIconTapped{},
         lockedLit(home),
         {}},
        // Removing the app and installing it again.
        {"removed from the app, everything of it goes", decorated, AppRemoved{}, removedWithIds,
         kRemoval},
        {"removed with the Notification Center pulled down", centerOpen, AppRemoved{},
         removedFromCenter, kRemoval},
        {"removed from the home screen, the running app ends too", home, AppRemoved{}, removed,
         kRemoval},
        {"removed twice", removed, AppRemoved{}, removed, {}},
        {"a removed app has no icon to tap", removed, AppIconTapped{}, removed, {}},
        {"a push for a removed app presents nothing",
         removed,
         push(kAlert),
         removed,
         {outcome(PushOutcome::nothing)}},
        {"installed again, the icon is back",
         removed,
         AppInstalled{},
         reinstalled,
         {SaveAppInstalled{}, PublishState{}}},
        {"installing an installed app changes nothing", home, AppInstalled{}, home, {}},
        {"a new install's icon launches the app, not a return to it",
         reinstalled,
         AppIconTapped{},
         [&] {
             // The app was not running, so the effect is LaunchApp and not the notice of coming
             // forward. Notifications stay not allowed: launching does not grant them.
             PhoneState launched = reinstalled;
             launched.screen = PhoneScreen::app;
             launched.appRunning = true;
             return launched;
         }(),
         {PublishState{}, LaunchApp{}}},
        {"the launched app, left and tapped again, comes forward",
         launchedThenHome,
         AppIconTapped{},
         launchedInApp,
         {PublishState{}, PostWillEnterForeground{}}},
    };
}

// Runs the whole table against updatePhone, which returns the next state and the effects as plain
// values. Nothing is carried out, so no shell, timer or app is needed, and a row is a full account
// of one step.
TEST(UpdatePhoneTest, EachEventGivesItsStateAndEffects) {
    for (const UpdateCase& row : cases()) {
        // Names the row in each failure. The checks are EXPECT_, so one bad row does not hide the
        // ones after it.
        SCOPED_TRACE(row.name);
        const PhoneUpdate update = updatePhone(row.before, row.event);
        EXPECT_EQ(update.state, row.after);
        EXPECT_EQ(update.effects, row.effects);
    }
}

}  // namespace
}  // namespace corvane
