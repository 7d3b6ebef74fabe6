#include "phone/UpdatePhone.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "phone/NotificationStacks.h"

namespace corvane {

namespace {

// One overload per event; each changes `state` and lists the effects.
struct Rules {
    PhoneState& state;
    std::vector<PhoneEffect>& effects;

    void operator()(const TextTyped& event) {
        if (appInFront()) {
            effects.emplace_back(TypeInApp{event.nodeId, event.text});
        }
    }

    // The alert is modal: taps behind it do not reach the app.
    void operator()(const NodeTapped& event) {
        if (appInFront() && !state.permissionAlertShown) {
            effects.emplace_back(TapInApp{event.nodeId});
        }
    }

    void operator()(const PermissionAnswered& event) {
        if (!state.permissionAlertShown) {
            return;
        }
        state.permissionAlertShown = false;
        state.notificationsAllowed = event.allowed;
        state.grantedOptions = event.allowed ? state.requestedOptions : NotificationOptions{};
        saveDecision();
        effects.emplace_back(PublishState{});
        effects.emplace_back(AnswerPermissionRequests{event.allowed});
    }

    // The lock screen covers the home control, the icon, the banners and the Notification
    // Center: nothing of them is reached while locked.
    void operator()(const HomePressed&) {
        if (state.locked) {
            return;
        }
        if (state.screen != PhoneScreen::home || state.notificationCenterShown ||
            state.controlCenterShown) {
            state.screen = PhoneScreen::home;
            state.notificationCenterShown = false;
            state.controlCenterShown = false;
            effects.emplace_back(PublishState{});
        }
    }

    // A removed app has no icon to tap; a new install's first tap launches it.
    void operator()(const AppIconTapped&) {
        if (state.locked || !state.appInstalled) {
            return;
        }
        if (!state.appRunning) {
            state.appRunning = true;
            state.screen = PhoneScreen::app;
            state.notificationCenterShown = false;
            effects.emplace_back(PublishState{});
            effects.emplace_back(LaunchApp{});
            return;
        }
        bringAppForward();
    }

    // What the app had on the phone goes with it: its running instance, its screen, its alert,
    // its notifications, its badge and the user's decision on them, and its device token. A
    // new install starts from nothing.
    void operator()(const AppRemoved&) {
        if (state.locked || !state.appInstalled) {
            return;
        }
        state.appInstalled = false;
        state.appRunning = false;
        state.screen = PhoneScreen::home;
        state.permissionAlertShown = false;
        state.notificationsAllowed = false;
        state.requestedOptions = {};
        state.grantedOptions = {};
        state.badge = 0;
        state.banners.clear();
        state.delivered.clear();
        state.notificationCenterShown = false;
        state.controlCenterShown = false;
        effects.emplace_back(EndApp{});
        effects.emplace_back(SaveAppRemoved{});
        effects.emplace_back(RetireDeviceToken{});
        effects.emplace_back(PublishState{});
    }

    // The icon comes back; the app launches when it is tapped.
    void operator()(const AppInstalled&) {
        if (!state.appInstalled) {
            state.appInstalled = true;
            effects.emplace_back(SaveAppInstalled{});
            effects.emplace_back(PublishState{});
        }
    }

    // The banner's notification has been seen: it leaves the Notification Center too.
    void operator()(const BannerTapped& event) {
        if (state.locked) {
            return;
        }
        const auto banner = std::ranges::find(state.banners, event.bannerId, &Banner::id);
        if (banner != state.banners.end()) {
            removeDelivered(banner->notification.id);
        }
        bringAppForward();
    }

    // Turned off, the app's notifications go from the screen and the Notification Center.
    // Turned on, the app has what it asked for, but for critical alerts: they have a switch
    // of their own.
    void operator()(const NotificationsSwitched& event) {
        state.notificationsAllowed = event.allowed;
        if (!event.allowed) {
            state.banners.clear();
            state.delivered.clear();
        } else {
            const bool critical = state.grantedOptions.criticalAlert;
            state.grantedOptions = state.requestedOptions;
            state.grantedOptions.criticalAlert = critical;
        }
        saveDecision();
        effects.emplace_back(PublishState{});
    }

    // The switch exists only for an app that asked for critical alerts.
    void operator()(const CriticalAlertsSwitched& event) {
        const bool allowed = event.allowed && state.requestedOptions.criticalAlert;
        if (state.grantedOptions.criticalAlert != allowed) {
            state.grantedOptions.criticalAlert = allowed;
            saveDecision();
            effects.emplace_back(PublishState{});
        }
    }

    // The Notification Center and the Control Center come down one at a time.
    void operator()(const NotificationCenterShown& event) {
        if (state.locked) {
            return;
        }
        if (state.notificationCenterShown != event.shown) {
            state.notificationCenterShown = event.shown;
            state.controlCenterShown = false;
            effects.emplace_back(PublishState{});
        }
    }

    void operator()(const ControlCenterShown& event) {
        if (state.locked) {
            return;
        }
        if (state.controlCenterShown != event.shown) {
            state.controlCenterShown = event.shown;
            state.notificationCenterShown = false;
            effects.emplace_back(PublishState{});
        }
    }

    void operator()(const FocusSwitched& event) {
        if (state.focus != event.on) {
            state.focus = event.on;
            effects.emplace_back(SaveFocus{event.on});
            effects.emplace_back(PublishState{});
        }
    }

    // Like a tapped banner: the app comes forward and the notification is gone.
    void operator()(const NotificationOpened& event) {
        if (state.locked) {
            return;
        }
        removeDelivered(event.notificationId);
        state.notificationCenterShown = false;
        if (state.screen == PhoneScreen::app) {
            effects.emplace_back(PublishState{});
            return;
        }
        bringAppForward();
    }

    // Clearing the Notification Center folds every stack too.
    void operator()(const NotificationsCleared&) {
        if (!state.delivered.empty()) {
            state.delivered.clear();
            state.expandedStacks.clear();
            effects.emplace_back(PublishState{});
        }
    }

    // A folded stack's top opens the stack out rather than the app. A stack of one is drawn as
    // its notification, with nothing to expand.
    void operator()(const StackExpanded& event) {
        if (notificationsInStack(state.delivered, event.threadId) > 1 &&
            state.expandedStacks.insert(event.threadId).second) {
            effects.emplace_back(PublishState{});
        }
    }

    void operator()(const StackFolded& event) {
        if (state.expandedStacks.erase(event.threadId) > 0) {
            effects.emplace_back(PublishState{});
        }
    }

    // The stack's own clear: its notifications go, the other stacks stay. On the lock screen it
    // clears what the lock screen lists; the thread's older ones stay in the Notification Center.
    void operator()(const StackCleared& event) {
        const auto removed =
            std::erase_if(state.delivered, [&](const DeliveredNotification& notification) {
                return notification.threadId == event.threadId &&
                       (!state.locked || notification.onLockScreen);
            });
        if (removed > 0) {
            effects.emplace_back(PublishState{});
        }
    }

    void operator()(const RingSwitched& event) {
        if (state.silent != event.silent) {
            state.silent = event.silent;
            effects.emplace_back(SaveRingSwitch{event.silent});
            effects.emplace_back(PublishState{});
        }
    }

    // Unlocked, the button locks the phone with the screen off; locked, it turns the screen on
    // (the lock screen) or off. Locking takes the banners away: their notifications stay in
    // the Notification Center.
    void operator()(const SideButtonPressed&) {
        if (!state.locked) {
            state.locked = true;
            state.lit = false;
            state.banners.clear();
            state.notificationCenterShown = false;
            state.controlCenterShown = false;
            effects.emplace_back(SaveLock{true});
            effects.emplace_back(PublishState{});
        } else if (state.lit) {
            state.lit = false;
            effects.emplace_back(PublishState{});
        } else {
            light();
            effects.emplace_back(PublishState{});
            scheduleDark();
        }
    }

    // Back to the screen the phone was locked on. A dark screen takes no swipe.
    void operator()(const LockScreenSwiped&) {
        if (!state.locked || !state.lit) {
            return;
        }
        unlock();
        effects.emplace_back(PublishState{});
        if (state.screen == PhoneScreen::app) {
            effects.emplace_back(PostWillEnterForeground{});
        }
    }

    void operator()(const LockScreenTouched&) {
        if (state.locked && state.lit) {
            ++state.lockScreenWakes;
            scheduleDark();
        }
    }

    // As a tapped banner: unlocked (there is no passcode), the app comes forward and the
    // notification is gone.
    void operator()(const LockScreenNotificationOpened& event) {
        if (!state.locked || !state.lit) {
            return;
        }
        unlock();
        removeDelivered(event.notificationId);
        state.screen = PhoneScreen::app;
        state.notificationCenterShown = false;
        effects.emplace_back(PublishState{});
        effects.emplace_back(PostWillEnterForeground{});
    }

    // Only the latest wake's timeout darkens the screen: a touch or a push since then set a
    // later one.
    void operator()(const LockScreenTimedOut& event) {
        if (state.locked && state.lit && event.wake == state.lockScreenWakes) {
            state.lit = false;
            effects.emplace_back(PublishState{});
        }
    }

    // Requests made while the alert is up share its answer, so only the first one shows it;
    // the answer grants what any of them asked for.
    void operator()(const PermissionRequested& event) {
        if (!state.permissionAlertShown) {
            state.permissionAlertShown = true;
            state.requestedOptions = event.options;
            effects.emplace_back(PublishState{});
            return;
        }
        NotificationOptions& asked = state.requestedOptions;
        asked.alert = asked.alert || event.options.alert;
        asked.badge = asked.badge || event.options.badge;
        asked.sound = asked.sound || event.options.sound;
        asked.criticalAlert = asked.criticalAlert || event.options.criticalAlert;
    }

    // Unlike the home control, suspending does nothing outside the app.
    void operator()(const AppSuspended&) {
        if (state.screen == PhoneScreen::app) {
            state.screen = PhoneScreen::home;
            effects.emplace_back(PublishState{});
        }
    }

    void operator()(const AppSettingsOpened&) {
        state.screen = PhoneScreen::settings;
        state.notificationCenterShown = false;
        state.controlCenterShown = false;
        effects.emplace_back(PublishState{});
    }

    void operator()(const AppRendered&) { effects.emplace_back(PublishState{}); }
    void operator()(const PasteboardChanged&) { effects.emplace_back(PublishState{}); }

    void operator()(const PushReceived& event) {
        // A push that was on its way as the app went: there is nothing to present it for.
        if (!state.appInstalled) {
            effects.emplace_back(RecordPushOutcome{event.apnsId, PushOutcome::nothing, ""});
            return;
        }
        // The app implements no presentation callback, so in the foreground the platform
        // presents nothing: no banner, no sound, no badge, no Notification Center entry. A
        // locked phone has no app in the foreground.
        if (appInFront()) {
            effects.emplace_back(RecordPushOutcome{event.apnsId, PushOutcome::foreground, ""});
            effects.emplace_back(
                LogLine{"push " + event.apnsId + " arrived in the foreground; not presented"});
            return;
        }
        const PushPresentation& push = event.presentation;
        if (push.presentsNothing()) {
            // A background push: the app has no handler, so nothing happens.
            effects.emplace_back(RecordPushOutcome{event.apnsId, PushOutcome::nothing, ""});
            return;
        }
        if (!state.notificationsAllowed) {
            effects.emplace_back(
                RecordPushOutcome{event.apnsId, PushOutcome::notificationsOff, ""});
            effects.emplace_back(
                LogLine{"push " + event.apnsId + " arrived with notifications off; not presented"});
            return;
        }
        bool changed = false;
        if (push.badge && *push.badge != state.badge) {
            state.badge = *push.badge;
            effects.emplace_back(SaveBadge{state.badge});
            changed = true;
        }
        const Interruption interruption = interruptionOf(push);
        const bool tone =
            push.sound && interruption.banner && (!state.silent || interruption.critical);
        if (tone) {
            ++state.tonesRequested;
            state.toneVolume = push.volume;
            changed = true;
        }
        // What would show a banner on an unlocked phone lights a locked one instead: the lock
        // screen's list is then its presentation.
        const bool banner = !push.alert.empty() && interruption.banner;
        const bool lights = banner && state.locked;
        Delivery delivery;
        if (!push.alert.empty()) {
            delivery = deliver(event.apnsId, push, interruption, tone, event.receivedAtMs,
                               banner && !lights);
            changed = true;
        }
        if (lights) {
            light();
        }
        const PushOutcome outcome = push.alert.empty() ? PushOutcome::withoutAlert
                                    : interruption.level == InterruptionLevel::passive
                                        ? PushOutcome::passive
                                    : !interruption.banner ? PushOutcome::focus
                                    : lights               ? PushOutcome::lockScreen
                                                           : PushOutcome::banner;
        // Before the state goes out, so that the banner's time is taken as it is published.
        effects.emplace_back(RecordPushOutcome{event.apnsId, outcome, delivery.replacedApnsId});
        if (changed) {
            effects.emplace_back(PublishState{});
        }
        if (delivery.newBanner) {
            effects.emplace_back(ScheduleBannerExpiry{*delivery.newBanner, kBannerLifetime});
        }
        if (lights) {
            scheduleDark();
        }
    }

    // A banner that was tapped away or pushed out has nothing left to expire. Its
    // notification stays in the Notification Center.
    void operator()(const BannerExpired& event) {
        const auto removed = std::erase_if(
            state.banners, [&](const Banner& banner) { return banner.id == event.bannerId; });
        if (removed > 0) {
            effects.emplace_back(PublishState{});
        }
    }

    // How far a push may interrupt, with the phone as it is.
    struct Interruption {
        InterruptionLevel level = InterruptionLevel::active;
        // A critical alert the app may send: through the ring switch and Focus.
        bool critical = false;
        bool banner = false;  // A banner comes up (for an alert), and its sound may play.
        bool brokeThroughFocus = false;
    };

    // Without the critical-alert permission, a critical push is an active one with an
    // ordinary sound. Focus keeps back all but time-sensitive and critical ones.
    Interruption interruptionOf(const PushPresentation& push) const {
        const bool criticalAllowed = state.grantedOptions.criticalAlert;
        Interruption interruption;
        interruption.level = push.level == InterruptionLevel::critical && !criticalAllowed
                                 ? InterruptionLevel::active
                                 : push.level;
        interruption.critical =
            criticalAllowed &&
            (interruption.level == InterruptionLevel::critical || push.criticalSound);
        const bool breaksThrough =
            interruption.level == InterruptionLevel::timeSensitive || interruption.critical;
        interruption.banner =
            interruption.level != InterruptionLevel::passive && (!state.focus || breaksThrough);
        interruption.brokeThroughFocus = state.focus && interruption.banner;
        return interruption;
    }

    struct Delivery {
        std::optional<std::uint64_t> newBanner;  // The id of the new banner, if one came up.
        std::string replacedApnsId;              // The push whose entry this one took over, if any.
    };

    // Puts the push's notification in the Notification Center (and on the lock screen while
    // locked), in place of the one with the same collapse id if there is one (and in place of
    // its banner if that is still up), and shows a banner if `withBanner`: not for a passive
    // push, one that Focus keeps back, or on a locked phone.
    Delivery deliver(const std::string& apnsId, const PushPresentation& push,
                     const Interruption& interruption, bool sounded, std::int64_t receivedAtMs,
                     bool withBanner) {
        Delivery delivery;
        DeliveredNotification notification{.id = 0,
                                           .apnsId = apnsId,
                                           .alert = push.alert,
                                           .threadId = push.threadId,
                                           .collapseId = push.collapseId,
                                           .level = interruption.level,
                                           .sounded = sounded,
                                           .brokeThroughFocus = interruption.brokeThroughFocus,
                                           .deliveredAtMs = receivedAtMs,
                                           .onLockScreen = state.locked};
        const auto earlier = push.collapseId.empty()
                                 ? state.delivered.end()
                                 : std::ranges::find(state.delivered, push.collapseId,
                                                     &DeliveredNotification::collapseId);
        if (earlier != state.delivered.end()) {
            delivery.replacedApnsId = earlier->apnsId;
            notification.id = earlier->id;
            *earlier = notification;
            const auto banner = std::ranges::find_if(state.banners, [&](const Banner& shown) {
                return shown.notification.id == notification.id;
            });
            if (banner != state.banners.end()) {
                banner->notification = notification;
                return delivery;
            }
        } else {
            notification.id = state.nextNotificationId++;
            state.delivered.insert(state.delivered.begin(), notification);
            if (state.delivered.size() > kMaxDeliveredNotifications) {
                state.delivered.resize(kMaxDeliveredNotifications);
            }
        }
        if (!withBanner) {
            return delivery;
        }
        const std::uint64_t id = state.nextBannerId++;
        state.banners.insert(state.banners.begin(), Banner{id, std::move(notification)});
        if (state.banners.size() > kMaxBanners) {
            state.banners.resize(kMaxBanners);
        }
        delivery.newBanner = id;
        return delivery;
    }

    void saveDecision() {
        effects.emplace_back(SaveNotificationDecision{
            state.notificationsAllowed, state.requestedOptions, state.grantedOptions});
    }

    void removeDelivered(std::uint64_t notificationId) {
        std::erase_if(state.delivered, [&](const DeliveredNotification& notification) {
            return notification.id == notificationId;
        });
    }

    // The app is in front only on an unlocked phone.
    bool appInFront() const { return state.screen == PhoneScreen::app && !state.locked; }

    // A new wake of the lock screen: a timeout set for an earlier one no longer counts.
    void light() {
        state.lit = true;
        ++state.lockScreenWakes;
    }

    void scheduleDark() {
        effects.emplace_back(ScheduleLockScreenTimeout{state.lockScreenWakes, kLockScreenLitTime});
    }

    // What came while locked stays in the Notification Center; the lock screen starts empty
    // next time.
    void unlock() {
        state.locked = false;
        state.lit = false;
        for (DeliveredNotification& notification : state.delivered) {
            notification.onLockScreen = false;
        }
        effects.emplace_back(SaveLock{false});
    }

    void bringAppForward() {
        if (state.screen == PhoneScreen::app) {
            return;
        }
        state.screen = PhoneScreen::app;
        state.notificationCenterShown = false;
        state.controlCenterShown = false;
        state.banners.clear();
        effects.emplace_back(PublishState{});
        effects.emplace_back(PostWillEnterForeground{});
    }
};

}  // namespace

PhoneUpdate updatePhone(PhoneState state, const PhoneEvent& event) {
    PhoneUpdate update{std::move(state), {}};
    std::visit(Rules{update.state, update.effects}, event);
    // Whatever took a stack's last notification (opened, cleared, dropped for a newer one,
    // replaced by one of another thread), a stack that comes again starts folded.
    forgetEmptiedStacks(update.state.expandedStacks, update.state.delivered);
    return update;
}

}  // namespace corvane
