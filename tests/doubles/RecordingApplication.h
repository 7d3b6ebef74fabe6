/*
 * Replaces the application object with one that counts or stores requests for a test to read
 * afterwards. Requests have no effect beyond these records, and the delegate is simply kept and
 * handed back.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/UIApplication.h"

namespace corvane::testing {

// An application object that records what the app asks of it.
class RecordingApplication final : public UIApplication {
  public:
    void registerForRemoteNotifications() override { ++registrationCount; }
    void openURL(const URL& url, const OpenURLOptions& options,
                 std::function<void(bool success)> completionHandler) override;
    bool sendAction(std::string_view action, UIResponder* target, const UIControl* sender,
                    const UIEvent* event) override;
    UIApplicationDelegate* delegate() const override { return delegate_; }
    void setDelegate(UIApplicationDelegate* newDelegate) override { delegate_ = newDelegate; }

    // Keeps whether a sender and an event were given, not the objects, which may be gone when the
    // test looks.
    struct SentAction {
        std::string action;
        // Not owned; meant for comparing identity.
        const UIResponder* target;
        bool hadSender;
        bool hadEvent;
    };

    std::size_t registrationCount = 0;
    std::vector<std::string> openedURLs;
    std::vector<bool> openedWithEmptyOptionsAndNoCompletion;
    std::vector<SentAction> sentActions;

  private:
    // Not owned, and null until the app sets one.
    UIApplicationDelegate* delegate_ = nullptr;
};

}  // namespace corvane::testing
