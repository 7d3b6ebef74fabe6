#pragma once

#include <functional>
#include <string>

#include "notifications/NotificationManager.h"
#include "platform/RefCounted.h"
#include "platform/ui/State.h"
#include "platform/ui/View.h"

namespace corvane {

// The app's one screen: the notification editor, the permission status and token, and the
// action that the status calls for. A small value; its typed texts and its manager live in
// the shown screen's state storage, so every copy and every rebuilt value sees the same ones.
class NotificationsView {
  public:
    using ManagerProvider = std::function<RefPtr<NotificationManager>()>;

    enum class ActionSection { requestPermission, openSettings, send };

    // The provider runs at most once for as long as the screen is shown.
    explicit NotificationsView(ManagerProvider notificationManagerProvider);

    StateObject<NotificationManager> notificationManager;
    State<std::string> notificationTitle{""};
    State<std::string> notificationSubtitle{""};
    std::string systemVersion;
    std::string currentDevice;  // The device's localized model name.

    bool hasNotificationContent() const;
    ActionSection actionSection() const;

    void refreshAndRequestAuthorization() const;
    void copyPushNotificationToken() const;
    void openNotificationSettings() const;
    // Leaves for the home screen and sends 0.25 seconds later, with the texts of that moment.
    void sendNotificationAndLeave() const;
    void sendNotification() const;

    View body() const;

  private:
    View actionSectionView() const;
};

}  // namespace corvane
