/*
 * Builds the JSON message that carries the whole phone to a page, from the phone's state and the
 * extras that state does not hold. Small helpers draw one notification, then the banners and the
 * Notification Center groups out of such drawings, so both show a notification alike. Nothing in
 * the state is changed or remembered between calls; each message is complete in itself.
 */
#include "phone/PhoneStateMessage.h"

#include <map>

#include "phone/TextFieldLimit.h"

namespace corvane {

namespace {

constexpr const char* kAppName = "Corvane";

nlohmann::json permissionAlert() {
    // One operand has to be a std::string, because two character pointers cannot be joined with +.
    return {
        {"title", std::string("\u201C") + kAppName + "\u201D Would Like to Send You Notifications"},
        {"message",
         "Notifications may include alerts, sounds, and icon badges. These can be "
         "configured in Settings."},
        {"deny", "Don't Allow"},
        {"allow", "Allow"},
    };
}

// What a banner and a Notification Center entry draw of a notification.
nlohmann::json notificationOf(const DeliveredNotification& notification) {
    nlohmann::json drawn = {
        {"notificationId", notification.id}, {"appName", kAppName},
        {"title", notification.alert.title}, {"subtitle", notification.alert.subtitle},
        {"body", notification.alert.body},   {"time", notification.deliveredAtMs}};
    // Passive and active notifications carry no level at all, so the member's presence is what
    // marks a notification as time-sensitive or critical.
    if (notification.level == InterruptionLevel::timeSensitive ||
        notification.level == InterruptionLevel::critical) {
        drawn["interruptionLevel"] = interruptionLevelName(notification.level);
    }
    if (notification.sounded) {
        drawn["sounded"] = true;
    }
    return drawn;
}

nlohmann::json bannersOf(const PhoneState& state) {
    // Starting from an explicit array makes an empty list go out as [] rather than null.
    nlohmann::json banners = nlohmann::json::array();
    for (const Banner& banner : state.banners) {
        nlohmann::json drawn = notificationOf(banner.notification);
        // The banner's id stands beside "notificationId" because the two are counted separately: a
        // tapped banner is reported by the first, an opened Notification Center entry by the
        // second.
        drawn["id"] = banner.id;
        banners.push_back(std::move(drawn));
    }
    return banners;
}

// The Notification Center's groups, newest first: the notifications of one thread together,
// newest first, each without a thread on its own.
nlohmann::json notificationGroupsOf(const PhoneState& state) {
    nlohmann::json groups = nlohmann::json::array();
    std::map<std::string, std::size_t> groupOfThread;
    for (const DeliveredNotification& notification : state.delivered) {
        if (!notification.threadId.empty()) {
            // groups.size() is the index the new group is about to get, and it is stored only when
            // the thread is new. Delivered threads A, B, A, none give three groups: A with two
            // notifications, B with one, and one without a thread. An index stays valid while
            // `groups` grows, where a pointer to an element might not.
            const auto [found, added] =
                groupOfThread.try_emplace(notification.threadId, groups.size());
            if (!added) {
                groups[found->second]["notifications"].push_back(notificationOf(notification));
                continue;
            }
        }
        groups.push_back(
            {{"threadId", notification.threadId},
             {"notifications", nlohmann::json::array({notificationOf(notification)})}});
    }
    return groups;
}

}  // namespace

std::string phoneStateMessage(const PhoneState& state, const PhonePageExtras& extras) {
    nlohmann::json phone = {
        {"screen", phoneScreenName(state.screen)},
        {"appName", kAppName},
        {"device",
         {{"model", extras.device.model}, {"systemVersion", extras.device.systemVersion}}},
        {"tree", extras.tree},
        {"notificationsAllowed", state.notificationsAllowed},
        // Notifications turned off show no badge either.
        {"badge", state.notificationsAllowed ? state.badge : 0},
        {"silent", state.silent},
        {"tonesRequested", state.tonesRequested},
        {"pasteboard", extras.pasteboard ? nlohmann::json(*extras.pasteboard) : nlohmann::json()},
        {"textFieldLimit", kMaxTextFieldBytes},
    };
    // The member is left out, not null, while no permission alert is up.
    if (state.permissionAlertShown) {
        phone["alert"] = permissionAlert();
    }
    phone["banners"] = bannersOf(state);
    phone["notificationCenter"] = {{"shown", state.notificationCenterShown},
                                   {"groups", notificationGroupsOf(state)}};
    // Texts from the app or a push may hold invalid UTF-8; the page gets a replacement
    // character rather than no state at all.
    return nlohmann::json{{"type", "phone"}, {"phone", std::move(phone)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane
