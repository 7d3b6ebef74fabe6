#include "SimulatedNotificationCenter.h"

#include <memory>

namespace corvane {

namespace {

NotificationOptions notificationOptionsOf(UNAuthorizationOptions options) {
    return {.alert = (options & UNAuthorizationOptionAlert) != 0,
            .badge = (options & UNAuthorizationOptionBadge) != 0,
            .sound = (options & UNAuthorizationOptionSound) != 0,
            .criticalAlert = (options & UNAuthorizationOptionCriticalAlert) != 0};
}

}  // namespace

void SimulatedNotificationCenter::getNotificationSettings(SettingsCompletion completionHandler) {
    UNAuthorizationStatus status = UNAuthorizationStatusNotDetermined;
    switch (settings_.notificationDecision()) {
        case PhoneSettings::NotificationDecision::allowed:
            status = UNAuthorizationStatusAuthorized;
            break;
        case PhoneSettings::NotificationDecision::denied:
            status = UNAuthorizationStatusDenied;
            break;
        case PhoneSettings::NotificationDecision::notDetermined:
            break;
    }
    // The status is read before posting and captured by value, so the worker does not touch
    // settings_.
    worker_.post([completion = std::move(completionHandler), status] {
        completion(UNNotificationSettings{status});
    });
}

// A request once the user has decided is answered from the decision, and grants nothing
// more: the options granted are those of the request the user answered (and the settings
// page's switches since).
void SimulatedNotificationCenter::requestAuthorization(UNAuthorizationOptions options,
                                                       AuthorizationCompletion completionHandler) {
    const auto decision = settings_.notificationDecision();
    if (decision != PhoneSettings::NotificationDecision::notDetermined) {
        const bool granted = decision == PhoneSettings::NotificationDecision::allowed;
        worker_.post([completion = std::move(completionHandler), granted] {
            completion(granted, std::nullopt);
        });
        return;
    }
    // std::function needs a copyable callable; the completion runs once either way.
    auto completion = std::make_shared<AuthorizationCompletion>(std::move(completionHandler));
    phone_.askForNotificationPermission(
        notificationOptionsOf(options), [this, completion](bool allowed) {
            worker_.post([completion, allowed] { (*completion)(allowed, std::nullopt); });
        });
}

}  // namespace corvane
