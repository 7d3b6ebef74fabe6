#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "phone/PhoneState.h"

namespace corvane {

// The Notification Center groups the app's notifications as the platform does: one stack for
// each thread (`thread-id`), and one for the app's notifications without a thread (the empty
// thread id). A stack is named by its thread id.
struct NotificationStack {
    std::string threadId;
    std::vector<DeliveredNotification> notifications;  // Newest first; never empty.
    // Drawn with every notification, else folded under its newest. Never true for a stack of
    // one, which is drawn as a plain notification.
    bool expanded = false;

    friend bool operator==(const NotificationStack&, const NotificationStack&) = default;
};

// The stacks of `delivered` (newest first, as PhoneState keeps them), ordered by their newest
// notification, newest first; `expanded` names the stacks the user expanded.
std::vector<NotificationStack> notificationStacks(std::span<const DeliveredNotification> delivered,
                                                  const std::set<std::string>& expanded);

// How many notifications the stack of `threadId` holds.
std::size_t notificationsInStack(std::span<const DeliveredNotification> delivered,
                                 std::string_view threadId);

// Takes the stacks that hold no notification any more out of `expanded`: one that comes again
// starts folded.
void forgetEmptiedStacks(std::set<std::string>& expanded,
                         std::span<const DeliveredNotification> delivered);

}  // namespace corvane
