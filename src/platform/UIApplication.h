#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation.h"
#include "platform/Installed.h"

namespace corvane {

class URL;
class UIApplication;
class UIControl;
struct UIEvent {};

class UIResponder {
  public:
    virtual ~UIResponder() = default;
};

// Launch options: a key/value map, or none when the app was launched plainly.
using UIApplicationLaunchOptions = std::optional<std::map<std::string, std::string>>;

// The app's side of the platform's application callbacks. Every operation is optional; the
// defaults here are what the platform does for an app that does not implement it.
class UIApplicationDelegate {
  public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool applicationDidFinishLaunchingWithOptions(UIApplication&,
                                                          const UIApplicationLaunchOptions&) {
        return true;
    }
    virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                             const Data&) {}
    virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                             const NSError&) {}
};

// The address that opens this app's own page of the system settings. It has a host part so
// that it forms a URL under the platform's parser, which wants one.
inline constexpr std::string_view UIApplicationOpenSettingsURLString = "app-settings://application";

// The action a control sends to move the app to the home screen, the process running on.
inline constexpr std::string_view UIApplicationSuspendAction = "suspend";

// The platform's application object.
class UIApplication : public UIResponder {
  public:
    using OpenURLOptions = std::map<std::string, std::string>;

    static UIApplication& sharedApplication() { return Installed<UIApplication>::get(); }

    // Later, on the main thread, the delegate hears of the token or of the failure.
    virtual void registerForRemoteNotifications() = 0;
    virtual void openURL(const URL& url, const OpenURLOptions& options,
                         std::function<void(bool success)> completionHandler) = 0;
    // Delivers an action that a control sends; returns whether a target handled it.
    virtual bool sendAction(std::string_view action, UIResponder* target, const UIControl* sender,
                            const UIEvent* event) = 0;
    // The application does not own its delegate, which lives for the whole process.
    virtual UIApplicationDelegate* delegate() const = 0;
    virtual void setDelegate(UIApplicationDelegate* delegate) = 0;
};

// A control; the app creates one only to send an action through the application.
class UIControl : public UIResponder {
  public:
    void sendAction(std::string_view action, UIResponder* target, const UIEvent* event) const {
        UIApplication::sharedApplication().sendAction(action, target, this, event);
    }
};

}  // namespace corvane
