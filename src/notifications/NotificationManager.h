#pragma once

#include <string>

#include "platform/Foundation.h"
#include "platform/ObservableObject.h"
#include "platform/Published.h"
#include "platform/RefCounted.h"
#include "platform/UNUserNotificationCenter.h"

namespace corvane {

// The app's notification state: the permission status text and the device token text. The
// only code that asks the notification center for settings and permission, the only code that
// starts remote registration, and the only writer of the two texts. Both texts are written on
// the main queue only, each write in a task of its own.
class NotificationManager final : public RefCounted<NotificationManager>, public ObservableObject {
  public:
    // Stores "Unknown" and "No Token", then starts the first settings query, which holds a
    // strong reference to the new manager (hence intrusive counting; see RefCounted).
    static RefPtr<NotificationManager> create();

    Published<std::string> notificationStatus{*this, "Unknown"};
    Published<std::string> pushNotificationToken{*this, "No Token"};

    // Starts a settings query; the status text follows later, on the main queue.
    void refreshNotificationStatus();
    // Asks for permission to alert, sound and badge; on a grant, registration starts.
    void requestNotificationAuthorization();
    // Turns the token into text now, on the calling thread; publishes and prints it later,
    // on the main queue.
    void setPushNotificationToken(const Data& deviceToken);

    // "Not Determined", "Denied", "Authorized" or "Unknown".
    static std::string statusText(UNAuthorizationStatus status);
    // Two lowercase hex digits per byte, no separator.
    static std::string tokenText(const Data& deviceToken);

  private:
    friend class RefCounted<NotificationManager>;
    NotificationManager();
    ~NotificationManager() = default;
};

}  // namespace corvane
