#pragma once

#include "app/AppDelegate.h"
#include "platform/ui/App.h"

namespace corvane {

// The application type: its delegate, made by the platform, and its one scene, the
// notifications screen sharing the delegate's manager.
class CorvaneApp final : public App {
  public:
    UIApplicationDelegateAdaptor<AppDelegate> appDelegate;

    Scene body() const override;
};

// The process entry of the app: hands CorvaneApp to the platform's application entry.
int corvaneMain();

}  // namespace corvane
