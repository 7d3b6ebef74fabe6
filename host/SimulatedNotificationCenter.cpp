/*
 * Answers the app's permission questions from the stored decision and involves the phone's alert
 * only while that is undetermined. Each completion is handed to the worker thread, whichever path
 * produced the answer.
 */
#include "SimulatedNotificationCenter.h"

#include <memory>

namespace corvane {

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

void SimulatedNotificationCenter::requestAuthorization(UNAuthorizationOptions,
                                                       AuthorizationCompletion completionHandler) {
    const auto decision = settings_.notificationDecision();
    // Once decided, no alert is shown: a denied user yields granted false at once, with no error.
    if (decision != PhoneSettings::NotificationDecision::notDetermined) {
        const bool granted = decision == PhoneSettings::NotificationDecision::allowed;
        worker_.post([completion = std::move(completionHandler), granted] {
            completion(granted, std::nullopt);
        });
        return;
    }
    // std::function needs a copyable callable; the completion runs once either way.
    auto completion = std::make_shared<AuthorizationCompletion>(std::move(completionHandler));
    // The phone calls this back when the user picks a button, so the completion waits until then
    // and is posted to the worker from there.
    phone_.askForNotificationPermission([this, completion](bool allowed) {
        worker_.post([completion, allowed] { (*completion)(allowed, std::nullopt); });
    });
}

}  // namespace corvane
