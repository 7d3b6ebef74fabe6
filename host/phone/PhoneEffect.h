#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "phone/PhoneState.h"
#include "phone/PushFate.h"

namespace corvane {

// What the phone's shell (Phone) carries out after an update, in the order given.

// Sends the phone's state, with the app's tree, to every open page.
struct PublishState {
    friend bool operator==(const PublishState&, const PublishState&) = default;
};
// Stores the user's notification decision in PhoneSettings, with the options the app asked
// for and those it was granted.
struct SaveNotificationDecision {
    bool allowed = false;
    NotificationOptions requested{};
    NotificationOptions granted{};
    friend bool operator==(const SaveNotificationDecision&,
                           const SaveNotificationDecision&) = default;
};
// Stores the number on the app's icon in PhoneSettings.
struct SaveBadge {
    std::int64_t count = 0;
    friend bool operator==(const SaveBadge&, const SaveBadge&) = default;
};
// Stores the ring switch in PhoneSettings.
struct SaveRingSwitch {
    bool silent = false;
    friend bool operator==(const SaveRingSwitch&, const SaveRingSwitch&) = default;
};
// Stores whether the phone is locked in PhoneSettings.
struct SaveLock {
    bool locked = false;
    friend bool operator==(const SaveLock&, const SaveLock&) = default;
};
// Stores Focus in PhoneSettings.
struct SaveFocus {
    bool on = false;
    friend bool operator==(const SaveFocus&, const SaveFocus&) = default;
};
// Gives every pending permission request the user's answer.
struct AnswerPermissionRequests {
    bool allowed = false;
    friend bool operator==(const AnswerPermissionRequests&,
                           const AnswerPermissionRequests&) = default;
};
// Posts the will-enter-foreground notification: the app comes forward.
struct PostWillEnterForeground {
    friend bool operator==(const PostWillEnterForeground&,
                           const PostWillEnterForeground&) = default;
};
// Hands the user's typing or tap to the app's scene.
struct TypeInApp {
    std::string nodeId;
    std::string text;
    friend bool operator==(const TypeInApp&, const TypeInApp&) = default;
};
struct TapInApp {
    std::string nodeId;
    friend bool operator==(const TapInApp&, const TapInApp&) = default;
};
// Makes the banner expire after `lifetime` on the main queue's clock.
struct ScheduleBannerExpiry {
    std::uint64_t bannerId = 0;
    std::chrono::seconds lifetime{0};
    friend bool operator==(const ScheduleBannerExpiry&, const ScheduleBannerExpiry&) = default;
};
// Makes the lit lock screen time out after `after` on the main queue's clock (LockScreenTimedOut
// with `wake`).
struct ScheduleLockScreenTimeout {
    std::uint64_t wake = 0;
    std::chrono::seconds after{0};
    friend bool operator==(const ScheduleLockScreenTimeout&,
                           const ScheduleLockScreenTimeout&) = default;
};
// Tells the inspector what the phone did with the push `apnsId`; `replacedApnsId` is the push
// whose Notification Center entry it took over (same collapse id), if any.
struct RecordPushOutcome {
    std::string apnsId;
    PushOutcome outcome = PushOutcome::nothing;
    std::string replacedApnsId;
    friend bool operator==(const RecordPushOutcome&, const RecordPushOutcome&) = default;
};
// The app's running instance ends: its screen, its delegate and what it held go, and the
// permission requests it was waiting on are never answered.
struct EndApp {
    friend bool operator==(const EndApp&, const EndApp&) = default;
};
// A new instance of the app launches, as at its first launch.
struct LaunchApp {
    friend bool operator==(const LaunchApp&, const LaunchApp&) = default;
};
// Stores in PhoneSettings that the app is removed, when, and that its notification decision and
// badge went with it.
struct SaveAppRemoved {
    friend bool operator==(const SaveAppRemoved&, const SaveAppRemoved&) = default;
};
// Stores in PhoneSettings that the app is on the phone again.
struct SaveAppInstalled {
    friend bool operator==(const SaveAppInstalled&, const SaveAppInstalled&) = default;
};
// Tells the push service that the removed app's device token is retired, from the time of the
// removal: now, or once the phone reaches it again.
struct RetireDeviceToken {
    friend bool operator==(const RetireDeviceToken&, const RetireDeviceToken&) = default;
};
// A line for the host's log.
struct LogLine {
    std::string text;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

using PhoneEffect =
    std::variant<PublishState, SaveNotificationDecision, SaveBadge, SaveRingSwitch, SaveLock,
                 SaveFocus, AnswerPermissionRequests, PostWillEnterForeground, TypeInApp, TapInApp,
                 ScheduleBannerExpiry, ScheduleLockScreenTimeout, RecordPushOutcome, EndApp,
                 LaunchApp, SaveAppRemoved, SaveAppInstalled, RetireDeviceToken, LogLine>;

}  // namespace corvane
