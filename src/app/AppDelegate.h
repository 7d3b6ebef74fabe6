#pragma once

#include "notifications/NotificationManager.h"
#include "platform/RefCounted.h"
#include "platform/UIApplication.h"
#include "platform/UNUserNotificationCenter.h"

namespace corvane {

// The application delegate: creates and owns the process's one NotificationManager, becomes
// the notification center's delegate at launch, and hands every delivered device token to the
// manager. It implements no notification-center operation, so the platform's defaults apply.
class AppDelegate final : public UIResponder,
                          public UIApplicationDelegate,
                          public UNUserNotificationCenterDelegate {
  public:
    AppDelegate();

    bool applicationDidFinishLaunchingWithOptions(UIApplication& application,
                                                  const UIApplicationLaunchOptions&) override;
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(
        UIApplication& application, const Data& deviceToken) override;
    void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication& application,
                                                                     const NSError& error) override;

    const RefPtr<NotificationManager> notificationManager;
};

}  // namespace corvane
