#include "phone/PhoneStateMessage.h"

#include "phone/TextFieldLimit.h"

namespace corvane {

namespace {

constexpr const char* kAppName = "Corvane";

nlohmann::json permissionAlert() {
    return {
        {"title", std::string("\u201C") + kAppName + "\u201D Would Like to Send You Notifications"},
        {"message",
         "Notifications may include alerts, sounds, and icon badges. These can be "
         "configured in Settings."},
        {"deny", "Don't Allow"},
        {"allow", "Allow"},
    };
}

nlohmann::json bannersOf(const PhoneState& state) {
    nlohmann::json banners = nlohmann::json::array();
    for (const Banner& banner : state.banners) {
        banners.push_back({{"id", banner.id},
                           {"appName", kAppName},
                           {"title", banner.alert.title},
                           {"subtitle", banner.alert.subtitle},
                           {"body", banner.alert.body}});
    }
    return banners;
}

}  // namespace

std::string phoneStateMessage(const PhoneState& state, const PhonePageExtras& extras) {
    nlohmann::json phone = {
        {"screen", phoneScreenName(state.screen)},
        {"appName", kAppName},
        {"device",
         {{"model", extras.device.model}, {"systemVersion", extras.device.systemVersion}}},
        {"tree", extras.tree},
        {"notificationsAllowed", extras.notificationsAllowed},
        {"pasteboard", extras.pasteboard ? nlohmann::json(*extras.pasteboard) : nlohmann::json()},
        {"textFieldLimit", kMaxTextFieldBytes},
    };
    if (state.permissionAlertShown) {
        phone["alert"] = permissionAlert();
    }
    phone["banners"] = bannersOf(state);
    // Texts from the app or a push may hold invalid UTF-8; the page gets a replacement
    // character rather than no state at all.
    return nlohmann::json{{"type", "phone"}, {"phone", std::move(phone)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane
