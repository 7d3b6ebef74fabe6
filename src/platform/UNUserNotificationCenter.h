#pragma once

#include <functional>
#include <optional>

#include "platform/Foundation.h"
#include "platform/Installed.h"

namespace corvane {

// Raw values, as the platform delivers them; a value outside the named ones can arrive.
using UNAuthorizationStatus = long;
inline constexpr UNAuthorizationStatus UNAuthorizationStatusNotDetermined = 0;
inline constexpr UNAuthorizationStatus UNAuthorizationStatusDenied = 1;
inline constexpr UNAuthorizationStatus UNAuthorizationStatusAuthorized = 2;
inline constexpr UNAuthorizationStatus UNAuthorizationStatusProvisional = 3;
inline constexpr UNAuthorizationStatus UNAuthorizationStatusEphemeral = 4;

using UNAuthorizationOptions = unsigned long;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionBadge = 1;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionSound = 2;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionAlert = 4;
inline constexpr UNAuthorizationOptions UNAuthorizationOptionCriticalAlert = 16;

struct UNNotificationSettings {
    UNAuthorizationStatus authorizationStatus = UNAuthorizationStatusNotDetermined;
};

// Every operation of the platform's delegate protocol is optional; a delegate that implements
// none leaves the platform's defaults in force: a notification that arrives while the app is
// in the foreground is not presented, and tapping a delivered one only brings the app forward.
class UNUserNotificationCenterDelegate {
  public:
    virtual ~UNUserNotificationCenterDelegate() = default;
};

// The platform's notification center. Completions may run on any thread.
class UNUserNotificationCenter {
  public:
    using SettingsCompletion = std::function<void(UNNotificationSettings settings)>;
    using AuthorizationCompletion = std::function<void(bool granted, std::optional<NSError> error)>;

    static UNUserNotificationCenter& currentNotificationCenter() {
        return Installed<UNUserNotificationCenter>::get();
    }

    virtual ~UNUserNotificationCenter() = default;
    virtual void getNotificationSettings(SettingsCompletion completionHandler) = 0;
    virtual void requestAuthorization(UNAuthorizationOptions options,
                                      AuthorizationCompletion completionHandler) = 0;
    // The center does not own its delegate, which lives for the whole process.
    virtual void setDelegate(UNUserNotificationCenterDelegate* delegate) = 0;
};

}  // namespace corvane
