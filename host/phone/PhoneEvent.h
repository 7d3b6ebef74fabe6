#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "phone/PhoneState.h"
#include "phone/PushPresentation.h"

namespace corvane {

// What happens to the phone: what the user does in the page, and what the app and the push
// service do to it. Each is handled by updatePhone.

// From the page: each is one of its messages (PageMessages.h), whose type the comment names.
struct TextTyped {  // setText
    std::string nodeId;
    std::string text;
    friend bool operator==(const TextTyped&, const TextTyped&) = default;
};
struct NodeTapped {  // tap: a button or a context-menu item of the app's tree
    std::string nodeId;
    friend bool operator==(const NodeTapped&, const NodeTapped&) = default;
};
struct PermissionAnswered {  // alert
    bool allowed = false;
    friend bool operator==(const PermissionAnswered&, const PermissionAnswered&) = default;
};
struct HomePressed {  // home
    friend bool operator==(const HomePressed&, const HomePressed&) = default;
};
struct AppIconTapped {  // openApp: the home screen's icon, or back from the settings page
    friend bool operator==(const AppIconTapped&, const AppIconTapped&) = default;
};
struct BannerTapped {  // tapBanner
    std::uint64_t bannerId = 0;
    friend bool operator==(const BannerTapped&, const BannerTapped&) = default;
};
struct NotificationsSwitched {  // settings: the switch on the app's settings page
    bool allowed = false;
    friend bool operator==(const NotificationsSwitched&, const NotificationsSwitched&) = default;
};
struct NotificationCenterShown {  // notificationCenter: pulled down, or put away
    bool shown = false;
    friend bool operator==(const NotificationCenterShown&,
                           const NotificationCenterShown&) = default;
};
struct NotificationOpened {  // openNotification: an entry of the Notification Center
    std::uint64_t notificationId = 0;
    friend bool operator==(const NotificationOpened&, const NotificationOpened&) = default;
};
struct NotificationsCleared {  // clearNotifications
    friend bool operator==(const NotificationsCleared&, const NotificationsCleared&) = default;
};
// A stack of the Notification Center, named by its thread id ("": the app's own).
struct StackExpanded {  // expandStack: a folded stack's top tapped
    std::string threadId;
    friend bool operator==(const StackExpanded&, const StackExpanded&) = default;
};
struct StackFolded {  // foldStack: "Show Less"
    std::string threadId;
    friend bool operator==(const StackFolded&, const StackFolded&) = default;
};
struct StackCleared {  // clearStack: the stack's own clear control
    std::string threadId;
    friend bool operator==(const StackCleared&, const StackCleared&) = default;
};
struct RingSwitched {  // ringSwitch: the switch on the phone's side
    bool silent = false;
    friend bool operator==(const RingSwitched&, const RingSwitched&) = default;
};
struct SideButtonPressed {  // sideButton: locks; on a locked phone, lights or darkens it
    friend bool operator==(const SideButtonPressed&, const SideButtonPressed&) = default;
};
struct LockScreenSwiped {  // unlock: the lock screen's bar swiped up
    friend bool operator==(const LockScreenSwiped&, const LockScreenSwiped&) = default;
};
struct LockScreenTouched {  // lockScreenTouched: the lit lock screen stays lit a while longer
    friend bool operator==(const LockScreenTouched&, const LockScreenTouched&) = default;
};
struct LockScreenNotificationOpened {  // openLockScreenNotification: an entry of the lock screen
    std::uint64_t notificationId = 0;
    friend bool operator==(const LockScreenNotificationOpened&,
                           const LockScreenNotificationOpened&) = default;
};
struct AppRemoved {  // removeApp: the home screen icon's menu
    friend bool operator==(const AppRemoved&, const AppRemoved&) = default;
};
struct AppInstalled {  // installApp: the page's control beside the phone
    friend bool operator==(const AppInstalled&, const AppInstalled&) = default;
};
struct FocusSwitched {  // focus: the Focus control in the Control Center
    bool on = false;
    friend bool operator==(const FocusSwitched&, const FocusSwitched&) = default;
};
struct ControlCenterShown {  // controlCenter: pulled down from the top-right edge, or put away
    bool shown = false;
    friend bool operator==(const ControlCenterShown&, const ControlCenterShown&) = default;
};
struct CriticalAlertsSwitched {  // criticalAlerts: the switch on the app's settings page
    bool allowed = false;
    friend bool operator==(const CriticalAlertsSwitched&, const CriticalAlertsSwitched&) = default;
};

// From the app, through the platform's services.
struct PermissionRequested {
    NotificationOptions options;  // What the app asks for.
    friend bool operator==(const PermissionRequested&, const PermissionRequested&) = default;
};
struct AppSuspended {  // The app asked to leave for the home screen.
    friend bool operator==(const AppSuspended&, const AppSuspended&) = default;
};
struct AppSettingsOpened {
    friend bool operator==(const AppSettingsOpened&, const AppSettingsOpened&) = default;
};
struct AppRendered {  // The app drew a new view tree.
    friend bool operator==(const AppRendered&, const AppRendered&) = default;
};
struct PasteboardChanged {
    friend bool operator==(const PasteboardChanged&, const PasteboardChanged&) = default;
};

// From the push service, and the banners' and the lock screen's own clocks.
struct PushReceived {
    std::string apnsId;
    PushPresentation presentation;
    std::int64_t receivedAtMs = 0;  // UNIX time, from the shell's clock.
    friend bool operator==(const PushReceived&, const PushReceived&) = default;
};
struct BannerExpired {
    std::uint64_t bannerId = 0;
    friend bool operator==(const BannerExpired&, const BannerExpired&) = default;
};
struct LockScreenTimedOut {  // The lit lock screen's time is up; `wake` is the one it was set
                             // for.
    std::uint64_t wake = 0;
    friend bool operator==(const LockScreenTimedOut&, const LockScreenTimedOut&) = default;
};

using PhoneEvent =
    std::variant<TextTyped, NodeTapped, PermissionAnswered, HomePressed, AppIconTapped,
                 BannerTapped, NotificationsSwitched, NotificationCenterShown, NotificationOpened,
                 NotificationsCleared, RingSwitched, SideButtonPressed, LockScreenSwiped,
                 LockScreenTouched, LockScreenNotificationOpened, AppRemoved, AppInstalled,
                 FocusSwitched, ControlCenterShown, CriticalAlertsSwitched, PermissionRequested,
                 AppSuspended, AppSettingsOpened, AppRendered, PasteboardChanged, PushReceived,
                 BannerExpired, LockScreenTimedOut, StackExpanded, StackFolded, StackCleared>;

}  // namespace corvane
