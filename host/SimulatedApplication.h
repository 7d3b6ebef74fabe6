#pragma once

#include <memory>

#include "DeviceChannel.h"
#include "Phone.h"
#include "platform/UIApplication.h"

namespace corvane {

// The phone's application object: remote registration through the push service's device
// channel, the app's settings page, and leaving for the home screen on "suspend".
class SimulatedApplication final : public UIApplication {
  public:
    explicit SimulatedApplication(Phone& phone) : phone_(phone) {}

    void setDeviceChannel(std::shared_ptr<DeviceChannel> channel) { channel_ = std::move(channel); }

    void registerForRemoteNotifications() override;
    void openURL(const URL& url, const OpenURLOptions& options,
                 std::function<void(bool success)> completionHandler) override;
    bool sendAction(std::string_view action, UIResponder* target, const UIControl* sender,
                    const UIEvent* event) override;
    UIApplicationDelegate* delegate() const override { return delegate_; }
    void setDelegate(UIApplicationDelegate* delegate) override { delegate_ = delegate; }

    // Called by the device channel on the main thread.
    void didRegister(const Data& deviceToken);
    void didFailToRegister(const NSError& error);

  private:
    Phone& phone_;
    std::shared_ptr<DeviceChannel> channel_;
    UIApplicationDelegate* delegate_ = nullptr;
};

}  // namespace corvane
