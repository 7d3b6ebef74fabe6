/*
 * Gives a test its own platform doubles, installed where the app's code looks for the platform's
 * services. A test deriving from the fixture acts through the app and then inspects or drives the
 * doubles directly.
 */
#pragma once

#include <gtest/gtest.h>

#include "FakeDevice.h"
#include "ManualDispatchQueue.h"
#include "RecordingApplication.h"
#include "RecordingURLSession.h"
#include "ScriptedNotificationCenter.h"
#include "platform/NSNotificationCenter.h"

namespace corvane::testing {

// Installs a fresh set of platform doubles for each test and removes them after.
class PlatformFixture : public ::testing::Test {
  protected:
    ManualDispatchQueue mainQueue;
    ScriptedNotificationCenter notificationCenter;
    RecordingApplication application;
    FakeDevice device;
    FakePasteboard pasteboard;
    NSNotificationCenter defaultCenter;
    RecordingURLSession urlSession;

  private:
    // These scopes must stay below the doubles: members are destroyed in reverse order, so each
    // double is uninstalled while it still exists.
    Installed<DispatchQueue>::Scope mainQueueScope{mainQueue};
    Installed<UNUserNotificationCenter>::Scope notificationCenterScope{notificationCenter};
    Installed<UIApplication>::Scope applicationScope{application};
    Installed<UIDevice>::Scope deviceScope{device};
    Installed<UIPasteboard>::Scope pasteboardScope{pasteboard};
    Installed<NSNotificationCenter>::Scope defaultCenterScope{defaultCenter};
    Installed<URLSession>::Scope urlSessionScope{urlSession};
};

}  // namespace corvane::testing
