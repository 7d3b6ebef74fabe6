/*
 * Queues the app's questions about notifications until a test answers them, oldest first.
 * Completions run on a separate thread, so the app's code has to cope with being called away from
 * the main thread. Calls are also logged by name, which lets a test check their order.
 */
#include "ScriptedNotificationCenter.h"

#include <thread>
#include <utility>

namespace corvane::testing {

void ScriptedNotificationCenter::getNotificationSettings(SettingsCompletion completionHandler) {
    ++settingsQueryCount_;
    calls_.emplace_back("settings");
    settingsQueries_.push_back(std::move(completionHandler));
}

void ScriptedNotificationCenter::requestAuthorization(UNAuthorizationOptions options,
                                                      AuthorizationCompletion completionHandler) {
    requestedOptions_.push_back(options);
    calls_.emplace_back("authorization");
    authorizationRequests_.push_back(std::move(completionHandler));
}

void ScriptedNotificationCenter::setDelegate(UNUserNotificationCenterDelegate* newDelegate) {
    delegate_ = newDelegate;
    calls_.emplace_back("setDelegate");
    ++setDelegateCount_;
}

bool ScriptedNotificationCenter::answerSettings(UNAuthorizationStatus status) {
    if (settingsQueries_.empty()) {
        return false;
    }
    // Taken off the queue before it runs, so a new query made by the completion waits for the next
    // answer.
    SettingsCompletion completion = std::move(settingsQueries_.front());
    settingsQueries_.pop_front();
    std::thread([completion = std::move(completion), status]() mutable {
        completion(UNNotificationSettings{status});
        completion = nullptr;  // Whatever it captured is released on this thread too.
    }).join();
    // Because of the join, the completion has finished by now; one that waited for the calling
    // thread would hang.
    return true;
}

bool ScriptedNotificationCenter::answerAuthorization(bool granted, std::optional<NSError> error) {
    if (authorizationRequests_.empty()) {
        // False tells the test that the app had no request outstanding.
        return false;
    }
    AuthorizationCompletion completion = std::move(authorizationRequests_.front());
    authorizationRequests_.pop_front();
    std::thread([completion = std::move(completion), granted, error = std::move(error)]() mutable {
        completion(granted, error);
        completion = nullptr;
    }).join();
    return true;
}

}  // namespace corvane::testing
