#include "app/AppDelegate.h"

namespace corvane {

// The responder part has nothing to set up, so the manager's creation (and its first
// settings query) is all there is to construction.
AppDelegate::AppDelegate() : notificationManager(NotificationManager::create()) {}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication&,
                                                           const UIApplicationLaunchOptions&) {
    UNUserNotificationCenter::currentNotificationCenter().setDelegate(this);
    return true;
}

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(
    UIApplication&, const Data& deviceToken) {
    notificationManager->setPushNotificationToken(Data(deviceToken));
}

// A failed registration is ignored: the token text stays as it was.
void AppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                              const NSError&) {}

}  // namespace corvane
