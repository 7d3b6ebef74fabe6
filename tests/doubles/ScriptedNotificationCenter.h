#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/UNUserNotificationCenter.h"

namespace corvane::testing {

// A notification center whose answers the test gives, one pending call at a time. Each
// answer runs the completion on a thread of its own (joined before the answer returns), as
// the platform does, so a state write outside the main queue shows up under ThreadSanitizer.
class ScriptedNotificationCenter final : public UNUserNotificationCenter {
  public:
    void getNotificationSettings(SettingsCompletion completionHandler) override;
    void requestAuthorization(UNAuthorizationOptions options,
                              AuthorizationCompletion completionHandler) override;
    void setDelegate(UNUserNotificationCenterDelegate* newDelegate) override;

    // Answers the oldest pending call; false when none is pending.
    bool answerSettings(UNAuthorizationStatus status);
    bool answerAuthorization(bool granted, std::optional<NSError> error = std::nullopt);

    std::size_t pendingSettingsQueries() const { return settingsQueries_.size(); }
    std::size_t pendingAuthorizationRequests() const { return authorizationRequests_.size(); }
    const std::vector<UNAuthorizationOptions>& requestedOptions() const {
        return requestedOptions_;
    }
    std::size_t settingsQueryCount() const { return settingsQueryCount_; }
    UNUserNotificationCenterDelegate* delegate() const { return delegate_; }
    std::size_t setDelegateCount() const { return setDelegateCount_; }
    // "settings", "authorization" and "setDelegate", in the order the calls came.
    const std::vector<std::string>& calls() const { return calls_; }

  private:
    std::deque<SettingsCompletion> settingsQueries_;
    std::deque<AuthorizationCompletion> authorizationRequests_;
    std::vector<UNAuthorizationOptions> requestedOptions_;
    std::size_t settingsQueryCount_ = 0;
    UNUserNotificationCenterDelegate* delegate_ = nullptr;
    std::size_t setDelegateCount_ = 0;
    std::vector<std::string> calls_;
};

}  // namespace corvane::testing
