#include "phone/NotificationStacks.h"

#include <algorithm>
#include <map>

namespace corvane {

std::vector<NotificationStack> notificationStacks(std::span<const DeliveredNotification> delivered,
                                                  const std::set<std::string>& expanded) {
    std::vector<NotificationStack> stacks;
    std::map<std::string_view, std::size_t> stackOfThread;
    // The list is newest first, so a stack's place is that of its first notification met.
    for (const DeliveredNotification& notification : delivered) {
        const auto [found, added] = stackOfThread.try_emplace(notification.threadId, stacks.size());
        if (added) {
            stacks.push_back(
                NotificationStack{.threadId = notification.threadId, .notifications = {}});
        }
        stacks[found->second].notifications.push_back(notification);
    }
    for (NotificationStack& stack : stacks) {
        stack.expanded = stack.notifications.size() > 1 && expanded.contains(stack.threadId);
    }
    return stacks;
}

std::size_t notificationsInStack(std::span<const DeliveredNotification> delivered,
                                 std::string_view threadId) {
    return static_cast<std::size_t>(
        std::ranges::count(delivered, threadId, &DeliveredNotification::threadId));
}

void forgetEmptiedStacks(std::set<std::string>& expanded,
                         std::span<const DeliveredNotification> delivered) {
    std::erase_if(expanded, [&](const std::string& threadId) {
        return notificationsInStack(delivered, threadId) == 0;
    });
}

}  // namespace corvane
