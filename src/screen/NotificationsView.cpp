/*
 * Builds the app's screen and carries out its buttons: asking for permission, opening settings,
 * copying the token and sending. The tree is laid out from the typed texts and the manager's
 * status as they are at that moment, so a change shows once the tree is built again. Closures in
 * the tree hold copies of the view value, which still reach the shared state when they run later.
 * Sending first leaves the app and then, from a main-queue task, passes the texts to the relay.
 */
#include "screen/NotificationsView.h"

#include <utility>

#include "platform/DispatchQueue.h"
#include "platform/NSNotificationCenter.h"
#include "platform/UIApplication.h"
#include "platform/UIDevice.h"
#include "platform/UIPasteboard.h"
#include "platform/URL.h"
#include "relay/BuildSettings.h"
#include "relay/SendNotification.h"

namespace corvane {

// The device texts are read here and copied along with the value, so a send reports them as they
// were when the value was built.
NotificationsView::NotificationsView(ManagerProvider notificationManagerProvider)
    : notificationManager(std::move(notificationManagerProvider)),
      systemVersion(UIDevice::currentDevice().systemVersion()),
      currentDevice(UIDevice::currentDevice().localizedModel()) {}

// Nothing is trimmed, so a title of a single space already counts as content.
bool NotificationsView::hasNotificationContent() const {
    return !notificationTitle.get().empty() || !notificationSubtitle.get().empty();
}

// The status is matched by its exact text, and anything besides Unknown and Denied leads to send.
// A status text renamed in the manager would therefore change the section shown without an error.
NotificationsView::ActionSection NotificationsView::actionSection() const {
    if (notificationManager->notificationStatus.get() == "Unknown") {
        return ActionSection::requestPermission;
    }
    if (notificationManager->notificationStatus.get() == "Denied") {
        return ActionSection::openSettings;
    }
    return ActionSection::send;
}

// Runs when the screen appears and when the app returns to the foreground, as the permission may
// have been changed in Settings in the meantime.
void NotificationsView::refreshAndRequestAuthorization() const {
    notificationManager->refreshNotificationStatus();
    notificationManager->requestNotificationAuthorization();
}

// Copies the text just as the manager holds it, which is "No Token" before a token has arrived.
void NotificationsView::copyPushNotificationToken() const {
    UIPasteboard& pasteboard = UIPasteboard::generalPasteboard();
    pasteboard.setString(notificationManager->pushNotificationToken.get());
}

void NotificationsView::openNotificationSettings() const {
    const std::optional<URL> settings = URL::withString(UIApplicationOpenSettingsURLString);
    if (!settings) {
        return;
    }
    UIApplication::sharedApplication().openURL(*settings, {}, nullptr);
}

void NotificationsView::sendNotificationAndLeave() const {
    {
        const UIControl control;
        // The control only carries the action to the application object, so it is needed no longer
        // than this block.
        control.sendAction(UIApplicationSuspendAction, &UIApplication::sharedApplication(),
                           nullptr);
    }
    const DispatchTime deadline = DispatchTime::now() + 0.25;
    // Captures a copy instead of the this pointer, since the view value may be gone when the delay
    // ends; the copy reads the same state.
    DispatchQueue::main().asyncAfter(deadline, [view = *this] { view.sendNotification(); });
}

void NotificationsView::sendNotification() const {
    // The qualified name is needed: inside the class, plain sendNotification finds the member,
    // which takes no arguments. With the texts alone, the overload for the built-in relay address
    // is chosen.
    corvane::sendNotification({
        .title = notificationTitle.get(),
        .subtitle = notificationSubtitle.get(),
        .deviceToken = notificationManager->pushNotificationToken.get(),
        .deviceModel = currentDevice,
        .systemVersion = systemVersion,
    });
}

// The outer onAppear runs before the one on the subtitle field, because ViewGraph records a
// parent's actions before its children's. The token keeps to one line and may shrink to a
// hundredth of its size to fit.
View NotificationsView::body() const {
    // The tree keeps the closures below after this call has returned, so they capture this copy
    // and do not depend on the original value.
    const NotificationsView view = *this;
    const NotificationManager& manager = notificationManager.get();
    return NavigationView(
               VStack(
                   HorizontalAlignment::center, 10.0,
                   {
                       Form({
                                Section(
                                    {
                                        TextField("Title", notificationTitle.binding()),
                                        TextField("Subtitle", notificationSubtitle.binding())
                                            .onAppear([view] {
                                                view.notificationManager
                                                    ->refreshNotificationStatus();
                                            }),
                                    },
                                    Text("Notification Editor").font(Font::headline)),
                                Section(
                                    {
                                        Text(LocalizedStringKey::formatting(
                                            manager.notificationStatus.get())),
                                        Text(LocalizedStringKey::formatting(
                                                 manager.pushNotificationToken.get()))
                                            .lineLimit(1)
                                            .minimumScaleFactor(0.01)
                                            .contextMenu({Button(
                                                [view] { view.copyPushNotificationToken(); },
                                                {Text("Copy Token"), Image("doc.on.doc")})}),
                                    },
                                    Text("Notification Status")),
                                actionSectionView(),
                            })
                           .onReceive(NSNotificationCenter::defaultCenter().publisher(
                                          UIApplicationWillEnterForegroundNotification),
                                      [view] { view.refreshAndRequestAuthorization(); }),
                       // Build-time texts, shown as they are rather than looked up.
                       VStack(
                           HorizontalAlignment::center, std::nullopt,
                           {
                               Text(LocalizedStringKey::formatting(std::string(footerNotice)))
                                   .foregroundColor(Color::secondary),
                               Text(LocalizedStringKey::formatting(std::string(relayBaseAddress)))
                                   .foregroundColor(Color::red),
                           }),
                   })
                   .navigationTitle("Corvane"))
        .navigationViewStyle(StackNavigationViewStyle)
        .onAppear([view] { view.refreshAndRequestAuthorization(); });
}

// Each case has an identity of its own, so a change of case replaces the section outright.
View NotificationsView::actionSectionView() const {
    const NotificationsView view = *this;
    switch (actionSection()) {
        case ActionSection::requestPermission:
            return Section(
                       {Button(
                           [view] { view.notificationManager->requestNotificationAuthorization(); },
                           {Text("Enable Notifications")})},
                       std::nullopt,
                       Text("Notifications are required to continue").font(Font::subheadline))
                .id("requestPermission");
        // After a refusal iOS does not show the permission prompt again, so the same label leads
        // to Settings here instead of making a request.
        case ActionSection::openSettings:
            return Section({Button([view] { view.openNotificationSettings(); },
                                   {Text("Enable Notifications")})},
                           std::nullopt,
                           Text("Notifications are required to continue").font(Font::subheadline))
                .id("openSettings");
        case ActionSection::send:
            break;
    }
    // Read once, so that button and footer agree. With the title Hi and no subtitle it is true and
    // the button is enabled; with neither text, ViewGraph records no tap action for the button.
    const bool hasContent = hasNotificationContent();
    return Section({Button([view] { view.sendNotificationAndLeave(); },
                           {Text("Send Notification and Leave App")})
                        .disabled(!hasContent)},
                   std::nullopt,
                   Text(hasContent ? "" : "A Title or Subtitle is required to send a notification")
                       .font(Font::subheadline))
        .id("send");
}

}  // namespace corvane
