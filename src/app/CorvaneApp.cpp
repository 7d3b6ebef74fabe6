#include "app/CorvaneApp.h"

#include "screen/NotificationsView.h"

namespace corvane {

Scene CorvaneApp::body() const {
    return WindowGroup{[app = *this] {
        // The screen reads the delegate's manager only when its state is first created.
        return View(NotificationsView([app] {
            return RefPtr<NotificationManager>(app.appDelegate.wrappedValue().notificationManager);
        }));
    }};
}

int corvaneMain() {
    appMain<CorvaneApp>();
    return 0;
}

}  // namespace corvane
