/*
 * Turns the notification center's answers and the delivered device token into two observable
 * texts. Each operation starts on the caller's thread and finishes in a main-queue task, so the
 * texts need no lock, but a caller still sees the old text when the call returns. A permission
 * grant starts remote registration, whose token comes back through the app delegate to
 * setPushNotificationToken.
 */
#include "notifications/NotificationManager.h"

#include <utility>

#include "platform/DispatchQueue.h"
#include "platform/StandardOutput.h"
#include "platform/UIApplication.h"
#include "text/Hex.h"

namespace corvane {

RefPtr<NotificationManager> NotificationManager::create() {
    return adoptRef(new NotificationManager());
}

NotificationManager::NotificationManager() {
    refreshNotificationStatus();
}

std::string NotificationManager::statusText(UNAuthorizationStatus status) {
    switch (status) {
        case UNAuthorizationStatusNotDetermined:
            return "Not Determined";
        case UNAuthorizationStatusDenied:
            return "Denied";
        // Provisional and ephemeral permission also let notifications through, so they read as
        // authorized.
        case UNAuthorizationStatusAuthorized:
        case UNAuthorizationStatusProvisional:
        case UNAuthorizationStatusEphemeral:
            return "Authorized";
        default:
            return "Unknown";
    }
}

std::string NotificationManager::tokenText(const Data& deviceToken) {
    // What printf's "%02.2hhx" gives for each byte: two lowercase digits, leading zero kept.
    return text::lowerHex(deviceToken);
}

void NotificationManager::refreshNotificationStatus() {
    UNUserNotificationCenter::currentNotificationCenter().getNotificationSettings(
        [self = RefPtr<NotificationManager>(this)](UNNotificationSettings settings) mutable {
            // The completion handler may run off the main thread. Moving the strong reference into
            // the task keeps the manager alive until the text is written.
            DispatchQueue::main().async([self = std::move(self), settings] {
                self->notificationStatus = statusText(settings.authorizationStatus);
            });
        });
}

void NotificationManager::requestNotificationAuthorization() {
    const UNAuthorizationOptions options =
        UNAuthorizationOptionBadge | UNAuthorizationOptionSound | UNAuthorizationOptionAlert;
    UNUserNotificationCenter::currentNotificationCenter().requestAuthorization(
        options, [weakSelf = makeWeakPtr()](bool granted, const std::optional<NSError>&) mutable {
            // Held weakly, so an unanswered permission prompt doesn't keep the manager alive.
            DispatchQueue::main().async([weakSelf = std::move(weakSelf), granted] {
                const RefPtr<NotificationManager> self = weakSelf.strong();
                if (self) {
                    // Only `granted` decides: a request that fails with an error and no grant also
                    // reads "Denied".
                    self->notificationStatus = granted ? "Authorized" : "Denied";
                }
                // Registration follows a grant even when the manager is gone.
                if (granted) {
                    UIApplication::sharedApplication().registerForRemoteNotifications();
                }
            });
        });
}

void NotificationManager::setPushNotificationToken(const Data& deviceToken) {
    // The task owns the finished text, e.g. "0aff" for bytes 0x0A 0xFF, and never touches the
    // caller's buffer.
    DispatchQueue::main().async(
        [self = RefPtr<NotificationManager>(this), text = tokenText(deviceToken)]() mutable {
            self->pushNotificationToken = std::move(text);
            // Reads the property because `text` has been moved from.
            writeStandardOutputLine(self->pushNotificationToken.get());
        });
}

}  // namespace corvane
