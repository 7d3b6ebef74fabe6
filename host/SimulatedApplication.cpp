/*
 * Connects the app's calls on its application object to the phone and the device channel.
 * Registration goes out through the channel, and its outcome comes back through didRegister or
 * didFailToRegister to the delegate.
 */
#include "SimulatedApplication.h"

#include "platform/DispatchQueue.h"
#include "platform/URL.h"

namespace corvane {

void SimulatedApplication::registerForRemoteNotifications() {
    // Without a channel the app still gets an answer: the failure reaches the delegate before this
    // call returns.
    if (channel_) {
        channel_->registerForToken();
    } else {
        didFailToRegister(NSError{"corvane.push", 3010, "remote notifications are not available"});
    }
}

void SimulatedApplication::didRegister(const Data& deviceToken) {
    if (delegate_ != nullptr) {
        delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(*this, deviceToken);
    }
}

void SimulatedApplication::didFailToRegister(const NSError& error) {
    if (delegate_ != nullptr) {
        delegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(*this, error);
    }
}

void SimulatedApplication::openURL(const URL& url, const OpenURLOptions&,
                                   std::function<void(bool success)> completionHandler) {
    // Only the settings URL opens anything; for any other the completion gets false.
    const bool opened = url.absoluteString() == UIApplicationOpenSettingsURLString;
    if (opened) {
        phone_.openAppSettings();
    }
    if (completionHandler) {
        // Queued rather than called directly, so the completion never runs inside openURL.
        DispatchQueue::main().async([completionHandler = std::move(completionHandler), opened] {
            completionHandler(opened);
        });
    }
}

bool SimulatedApplication::sendAction(std::string_view action, UIResponder* target,
                                      const UIControl*, const UIEvent*) {
    // Both must match: the suspend action sent to another target, or to none, returns false and
    // the app stays.
    if (action == UIApplicationSuspendAction && target == this) {
        phone_.leaveApp();
        return true;
    }
    return false;
}

}  // namespace corvane
