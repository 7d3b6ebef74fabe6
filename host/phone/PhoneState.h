#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace corvane {

// Which of the phone's screens is up.
enum class PhoneScreen { app, home, settings };

const char* phoneScreenName(PhoneScreen screen);

// An alert of a push, as its banner and its Notification Center entry show it.
struct PushAlert {
    std::string title;
    std::string subtitle;
    std::string body;

    bool empty() const { return title.empty() && subtitle.empty() && body.empty(); }
    friend bool operator==(const PushAlert&, const PushAlert&) = default;
};

// How much a notification may interrupt: passive ones only go to the Notification Center;
// time-sensitive and critical ones are marked on their banner and break through Focus.
enum class InterruptionLevel { passive, active, timeSensitive, critical };

const char* interruptionLevelName(InterruptionLevel level);

// A notification the phone delivered: what its banner and its Notification Center entry show.
struct DeliveredNotification {
    std::uint64_t id = 0;
    std::string apnsId;  // The push it came with.
    PushAlert alert;
    std::string threadId;
    std::string collapseId;
    InterruptionLevel level = InterruptionLevel::active;
    bool sounded = false;            // A tone was played for it.
    bool brokeThroughFocus = false;  // It came with a banner while Focus was on.
    std::int64_t deliveredAtMs = 0;  // UNIX time, from the shell's clock.
    // It came while the phone was locked: the lock screen lists it until the next unlock.
    bool onLockScreen = false;

    friend bool operator==(const DeliveredNotification&, const DeliveredNotification&) = default;
};

struct Banner {
    std::uint64_t id = 0;
    DeliveredNotification notification;

    friend bool operator==(const Banner&, const Banner&) = default;
};

// The options of the platform's notification authorization (UNAuthorizationOptions) that
// the phone tells apart.
struct NotificationOptions {
    bool alert = false;
    bool badge = false;
    bool sound = false;
    bool criticalAlert = false;

    friend bool operator==(const NotificationOptions&, const NotificationOptions&) = default;
};

// The most banners shown at once; a new one pushes the oldest out.
inline constexpr std::size_t kMaxBanners = 3;
// How long a banner stays up unless it is tapped or pushed out.
inline constexpr std::chrono::seconds kBannerLifetime{8};
// The most notifications the Notification Center keeps; a new one drops the oldest.
inline constexpr std::size_t kMaxDeliveredNotifications = 64;
// How long a lit lock screen stays lit untouched before it goes dark: as long as a banner
// stays up, so that a push seen on a locked phone is in sight as long as on an unlocked one.
inline constexpr std::chrono::seconds kLockScreenLitTime = kBannerLifetime;

// What the phone around the app shows and decides on. The app's view tree is not here: the
// phone only carries it to the page. The members the phone keeps across runs (the
// notification decision with its options, the badge, the ring switch, Focus, the lock) are
// stored by PhoneSettings; Phone starts from them.
struct PhoneState {
    PhoneScreen screen = PhoneScreen::app;
    // Removed, the app has no icon on the home screen and nothing of it is presented.
    bool appInstalled = true;
    // Whether an instance of the app runs: not after a removal, until its icon is tapped.
    bool appRunning = true;
    // The system's permission alert is up until the user answers it.
    bool permissionAlertShown = false;
    bool notificationsAllowed = false;
    // What the app asked for in the request the user answered, and what it was granted: the
    // critical rules apply only with criticalAlert granted.
    NotificationOptions requestedOptions;
    NotificationOptions grantedOptions;
    bool silent = false;  // The ring switch: no tones, but for critical alerts.
    bool focus = false;   // Focus (Do Not Disturb): active pushes come without banner or tone.
    bool controlCenterShown = false;
    std::int64_t badge = 0;       // The number on the app's icon; 0 shows none.
    std::vector<Banner> banners;  // Newest first.
    std::uint64_t nextBannerId = 1;
    std::vector<DeliveredNotification> delivered;  // The Notification Center, newest first.
    std::uint64_t nextNotificationId = 1;
    bool notificationCenterShown = false;
    // The Notification Center's stacks the user expanded, by thread id ("": the app's
    // notifications without one); each holds a notification (NotificationStacks.h).
    std::set<std::string> expandedStacks;
    // How many tones the page was asked to play; it plays one each time this grows.
    std::uint64_t tonesRequested = 0;
    // Locked, the phone shows the lock screen over `screen` (where unlocking goes back to):
    // lit, or dark with the screen off.
    bool locked = false;
    bool lit = false;
    // Counts the times the lock screen was lit or touched; a dark timeout set for an earlier
    // one is stale.
    std::uint64_t lockScreenWakes = 0;
    double toneVolume = 1.0;  // The loudness of the latest tone asked for, from 0 to 1.

    friend bool operator==(const PhoneState&, const PhoneState&) = default;
};

}  // namespace corvane
