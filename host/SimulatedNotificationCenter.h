#pragma once

#include "Phone.h"
#include "PhoneSettings.h"
#include "WorkerThread.h"
#include "platform/UNUserNotificationCenter.h"

namespace corvane {

// The phone's notification center: it answers from the user's stored decision, and asks the
// user with the system's alert while no decision is made; the options asked for in that
// request are what the answer grants (critical alerts included, for an app that asks). Completions
// run on the platform's worker thread, never on the main thread.
class SimulatedNotificationCenter final : public UNUserNotificationCenter {
  public:
    SimulatedNotificationCenter(PhoneSettings& settings, Phone& phone, WorkerThread& worker)
        : settings_(settings), phone_(phone), worker_(worker) {}

    void getNotificationSettings(SettingsCompletion completionHandler) override;
    void requestAuthorization(UNAuthorizationOptions options,
                              AuthorizationCompletion completionHandler) override;
    void setDelegate(UNUserNotificationCenterDelegate* delegate) override { delegate_ = delegate; }

  private:
    PhoneSettings& settings_;
    Phone& phone_;
    WorkerThread& worker_;
    UNUserNotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace corvane
