#include "Phone.h"

#include <cstdio>

#include "RenderedNodeJson.h"
#include "platform/NSNotificationCenter.h"
#include "platform/ui/ViewGraph.h"

namespace corvane {

namespace {

constexpr auto kBannerLifetime = std::chrono::seconds(8);
constexpr std::size_t kMaxBanners = 3;
constexpr const char* kAppName = "Corvane";

const char* screenName(Phone::Screen screen) {
    switch (screen) {
        case Phone::Screen::app:
            return "app";
        case Phone::Screen::home:
            return "home";
        case Phone::Screen::settings:
            return "settings";
    }
    return "app";
}

std::string textMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) {
        return {};
    }
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Phone::Phone(boost::asio::io_context& context, WebShellServer& shell, PhoneSettings& settings,
             Device device)
    : context_(context), shell_(shell), settings_(settings), device_(std::move(device)) {}

void Phone::render(const RenderedNode& root) {
    tree_ = toJson(root);
    publish();
}

void Phone::askForNotificationPermission(std::function<void(bool allowed)> answer) {
    alertAnswers_.push_back(std::move(answer));
    if (alertAnswers_.size() == 1) {
        publish();
    }
}

void Phone::answerAlert(bool allowed) {
    if (alertAnswers_.empty()) {
        return;
    }
    settings_.setNotificationDecision(allowed ? PhoneSettings::NotificationDecision::allowed
                                              : PhoneSettings::NotificationDecision::denied);
    auto answers = std::move(alertAnswers_);
    alertAnswers_.clear();
    publish();
    for (auto& answer : answers) {
        answer(allowed);
    }
}

void Phone::leaveApp() {
    if (screen_ == Screen::app) {
        screen_ = Screen::home;
        publish();
    }
}

void Phone::openAppSettings() {
    screen_ = Screen::settings;
    publish();
}

void Phone::bringAppForward() {
    if (screen_ == Screen::app) {
        return;
    }
    screen_ = Screen::app;
    banners_.clear();
    publish();
    NSNotificationCenter::defaultCenter().post(UIApplicationWillEnterForegroundNotification);
}

void Phone::receivePush(const std::string& apnsId, const nlohmann::json& payload) {
    // The app implements no presentation callback, so in the foreground nothing is shown.
    if (screen_ == Screen::app) {
        std::fprintf(stderr, "corvane: push %s arrived in the foreground; not presented\n",
                     apnsId.c_str());
        return;
    }
    const nlohmann::json aps =
        payload.is_object() ? payload.value("aps", nlohmann::json()) : nlohmann::json();
    const nlohmann::json alert =
        aps.is_object() ? aps.value("alert", nlohmann::json()) : nlohmann::json();
    Banner banner{
        nextBannerId_++, {}, {}, {}, std::make_shared<boost::asio::steady_timer>(context_)};
    if (alert.is_string()) {
        banner.body = alert.get<std::string>();
    } else {
        banner.title = textMember(alert, "title");
        banner.subtitle = textMember(alert, "subtitle");
        banner.body = textMember(alert, "body");
    }
    if (banner.title.empty() && banner.subtitle.empty() && banner.body.empty()) {
        return;  // A background push shows nothing.
    }
    banner.expiry->expires_after(kBannerLifetime);
    banner.expiry->async_wait([this, id = banner.id](boost::system::error_code error) {
        if (!error) {
            removeBanner(id);
        }
    });
    banners_.push_front(std::move(banner));
    while (banners_.size() > kMaxBanners) {
        banners_.back().expiry->cancel();
        banners_.pop_back();
    }
    publish();
}

void Phone::removeBanner(std::uint64_t id) {
    const auto removed =
        std::erase_if(banners_, [id](const Banner& banner) { return banner.id == id; });
    if (removed > 0) {
        publish();
    }
}

void Phone::pasteboardChanged() {
    publish();
}

void Phone::clientConnected(WebClientId client) {
    shell_.send(client, stateMessage());
}

void Phone::handleMessage(WebClientId, std::string_view text) {
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) {
        return;
    }
    const std::string type = textMember(message, "type");
    ViewGraph* scene = scene_ ? scene_() : nullptr;
    if (type == "setText" && scene != nullptr && screen_ == Screen::app) {
        scene->setText(textMember(message, "id"), textMember(message, "text"));
    } else if (type == "tap" && scene != nullptr && screen_ == Screen::app &&
               alertAnswers_.empty()) {
        scene->tap(textMember(message, "id"));
    } else if (type == "alert") {
        auto allow = message.find("allow");
        if (allow != message.end() && allow->is_boolean()) {
            answerAlert(allow->get<bool>());
        }
    } else if (type == "home") {
        if (screen_ != Screen::home) {
            screen_ = Screen::home;
            publish();
        }
    } else if (type == "openApp") {
        bringAppForward();
    } else if (type == "tapBanner") {
        bringAppForward();
    } else if (type == "settings") {
        auto allowed = message.find("notificationsAllowed");
        if (allowed != message.end() && allowed->is_boolean()) {
            settings_.setNotificationDecision(allowed->get<bool>()
                                                  ? PhoneSettings::NotificationDecision::allowed
                                                  : PhoneSettings::NotificationDecision::denied);
            publish();
        }
    }
}

nlohmann::json Phone::state() const {
    nlohmann::json phone = {
        {"screen", screenName(screen_)},
        {"appName", kAppName},
        {"device", {{"model", device_.model}, {"systemVersion", device_.systemVersion}}},
        {"tree", tree_},
        {"notificationsAllowed",
         settings_.notificationDecision() == PhoneSettings::NotificationDecision::allowed},
        {"pasteboard",
         settings_.pasteboard() ? nlohmann::json(*settings_.pasteboard()) : nlohmann::json()},
    };
    if (!alertAnswers_.empty()) {
        phone["alert"] = {
            {"title",
             std::string("\u201C") + kAppName + "\u201D Would Like to Send You Notifications"},
            {"message",
             "Notifications may include alerts, sounds, and icon badges. These can be "
             "configured in Settings."},
            {"deny", "Don't Allow"},
            {"allow", "Allow"},
        };
    }
    nlohmann::json banners = nlohmann::json::array();
    for (const Banner& banner : banners_) {
        banners.push_back({{"id", banner.id},
                           {"appName", kAppName},
                           {"title", banner.title},
                           {"subtitle", banner.subtitle},
                           {"body", banner.body}});
    }
    phone["banners"] = std::move(banners);
    return phone;
}

std::string Phone::stateMessage() const {
    return nlohmann::json{{"type", "phone"}, {"phone", state()}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Phone::publish() {
    shell_.broadcast(stateMessage());
}

}  // namespace corvane
