#include "phone/HostMessages.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "phone/NotificationStacks.h"
#include "phone/RecentPayloads.h"
#include "phone/TextFieldLimit.h"

namespace corvane {

namespace {

using Json = nlohmann::json;

std::string dump(const Json& message) {
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The "phone" message's parts.

constexpr const char* kAppName = "Corvane";

Json permissionAlert() {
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
Json notificationOf(const DeliveredNotification& notification) {
    Json drawn = {{"notificationId", notification.id}, {"appName", kAppName},
                  {"title", notification.alert.title}, {"subtitle", notification.alert.subtitle},
                  {"body", notification.alert.body},   {"time", notification.deliveredAtMs}};
    if (notification.level == InterruptionLevel::timeSensitive ||
        notification.level == InterruptionLevel::critical) {
        drawn["interruptionLevel"] = interruptionLevelName(notification.level);
    }
    if (notification.sounded) {
        drawn["sounded"] = true;
    }
    if (notification.brokeThroughFocus) {
        drawn["brokeThroughFocus"] = true;
    }
    return drawn;
}

Json bannersOf(const PhoneState& state) {
    Json banners = Json::array();
    for (const Banner& banner : state.banners) {
        Json drawn = notificationOf(banner.notification);
        drawn["id"] = banner.id;
        banners.push_back(std::move(drawn));
    }
    return banners;
}

// A list's stacks (NotificationStacks.h; the Notification Center's, the lock screen's), newest
// first, each with its notifications newest first, so that the page draws them without
// grouping of its own.
Json notificationStacksOf(std::span<const DeliveredNotification> listed,
                          const std::set<std::string>& expanded) {
    Json stacks = Json::array();
    for (const NotificationStack& stack : notificationStacks(listed, expanded)) {
        Json notifications = Json::array();
        for (const DeliveredNotification& notification : stack.notifications) {
            notifications.push_back(notificationOf(notification));
        }
        stacks.push_back({{"threadId", stack.threadId},
                          {"expanded", stack.expanded},
                          {"notifications", std::move(notifications)}});
    }
    return stacks;
}

// The lock screen, drawn over the screen while locked: what came since the last unlock.
Json lockScreenOf(const PhoneState& state) {
    std::vector<DeliveredNotification> listed;
    std::ranges::copy_if(state.delivered, std::back_inserter(listed),
                         &DeliveredNotification::onLockScreen);
    return {{"locked", state.locked},
            {"lit", state.locked && state.lit},
            {"stacks", notificationStacksOf(listed, state.expandedStacks)}};
}

// Ordered, so that the payload keeps its members' order on the way to the page.
nlohmann::ordered_json recordJson(const PushRecord& record) {
    const PushFate fate = fateOf(record.facts);
    nlohmann::ordered_json json = {{"id", record.id},
                                   {"apnsId", record.apnsId},
                                   {"pushType", record.pushType},
                                   {"priority", record.priority},
                                   {"payload", record.payload},
                                   {"payloadSize", record.payloadSize},
                                   {"fate", pushFateName(fate)},
                                   {"time", record.acceptedAtMs}};
    if (!record.collapseId.empty()) {
        json["collapseId"] = record.collapseId;
    }
    if (!record.expiration.empty()) {
        json["expiration"] = record.expiration;
    }
    // Behind a fate that is not the presentation itself, what the phone presented.
    if (record.outcomeKnown &&
        (fate == PushFate::storedThenDelivered || fate == PushFate::replaced)) {
        json["presented"] = pushOutcomeName(record.facts.outcome);
    }
    if (!record.replacedBy.empty()) {
        json["replacedBy"] = record.replacedBy;
    }
    if (record.facts.verdict == PushdVerdict::refused) {
        json["status"] = record.status;
        json["reason"] = record.reason;
        if (record.refusals > 1) {
            json["refusals"] = record.refusals;
        }
    }
    // Both clocks are this machine's, so the differences mean something; a pushd that does
    // not tell its accept time leaves them out.
    if (record.acceptedAtMs > 0 && record.deviceAtMs) {
        json["toDeviceMs"] = *record.deviceAtMs - record.acceptedAtMs;
    }
    if (record.acceptedAtMs > 0 && record.bannerAtMs) {
        json["toBannerMs"] = *record.bannerAtMs - record.acceptedAtMs;
    }
    return json;
}

}  // namespace

std::string toText(const PhoneMessage& message) {
    const PhoneState& state = message.state;
    const PhonePageExtras& extras = message.extras;
    Json phone = {
        {"screen", phoneScreenName(state.screen)},
        {"appName", kAppName},
        {"appInstalled", state.appInstalled},
        {"device",
         {{"model", extras.device.model}, {"systemVersion", extras.device.systemVersion}}},
        {"tree", extras.tree},
        {"notificationsAllowed", state.notificationsAllowed},
        // Notifications turned off show no badge either.
        {"badge", state.notificationsAllowed ? state.badge : 0},
        {"silent", state.silent},
        {"focus", state.focus},
        {"controlCenter", {{"shown", state.controlCenterShown}}},
        {"tonesRequested", state.tonesRequested},
        {"toneVolume", state.toneVolume},
        {"pasteboard", extras.pasteboard ? Json(*extras.pasteboard) : Json()},
        {"textFieldLimit", kMaxTextFieldBytes},
    };
    if (state.permissionAlertShown) {
        phone["alert"] = permissionAlert();
    }
    // The settings page has the row only for an app that asked for critical alerts.
    if (state.requestedOptions.criticalAlert) {
        phone["criticalAlerts"] = state.grantedOptions.criticalAlert;
    }
    phone["banners"] = bannersOf(state);
    phone["notificationCenter"] = {
        {"shown", state.notificationCenterShown},
        {"stacks", notificationStacksOf(state.delivered, state.expandedStacks)}};
    phone["lockScreen"] = lockScreenOf(state);
    return dump(Json{{"type", "phone"}, {"phone", std::move(phone)}});
}

std::string toText(const TextRefusedMessage& message) {
    Json refused = {{"type", "refused"}, {"id", message.nodeId}, {"message", message.reason}};
    if (message.appText) {
        refused["text"] = *message.appText;
    }
    return dump(refused);
}

std::string toText(const CheckedMessage& message) {
    Json checked{{"type", "checked"}, {"id", message.id}, {"ok", message.payloadBytes.has_value()}};
    if (message.payloadBytes) {
        checked["bytes"] = *message.payloadBytes;
    } else {
        checked["problem"] = message.payloadBytes.error().message;
    }
    return dump(checked);
}

std::string toText(const SentMessage& message) {
    const SendOutcome& outcome = message.outcome;
    Json sent{{"type", "sent"},
              {"id", message.id},
              {"ok", outcome.status.has_value() && *outcome.status == 200}};
    if (!message.fileName.empty()) {
        sent["file"] = message.fileName;
    }
    if (outcome.status) {
        sent["status"] = *outcome.status;
        if (!outcome.apnsId.empty()) {
            sent["apnsId"] = outcome.apnsId;
        }
        if (!outcome.reason.empty()) {
            sent["reason"] = outcome.reason;
        }
    } else {
        sent["problem"] = outcome.problem;
    }
    return dump(sent);
}

std::string toText(const RecentMessage& message) {
    return dump(Json{{"type", "recent"}, {"recent", recentEntriesJson(message.recent)}});
}

std::string toText(const InspectorMessage& message) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PushRecord& record : message.records) {
        list.push_back(recordJson(record));
    }
    const nlohmann::ordered_json inspector = {
        {"type", "inspector"}, {"full", message.full}, {"records", list}};
    return inspector.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string toText(const HostMessage& message) {
    return std::visit([](const auto& alternative) { return toText(alternative); }, message);
}

}  // namespace corvane
