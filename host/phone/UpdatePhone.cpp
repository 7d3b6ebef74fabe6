#include "phone/UpdatePhone.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// One overload per event; each changes `state` and lists the effects.
struct Rules {
    PhoneState& state;
    std::vector<PhoneEffect>& effects;

    void operator()(const TextTyped& event) {
        if (state.screen == PhoneScreen::app) {
            effects.emplace_back(TypeInApp{event.nodeId, event.text});
        }
    }

    // The alert is modal: taps behind it do not reach the app.
    void operator()(const NodeTapped& event) {
        if (state.screen == PhoneScreen::app && !state.permissionAlertShown) {
            effects.emplace_back(TapInApp{event.nodeId});
        }
    }

    void operator()(const PermissionAnswered& event) {
        if (!state.permissionAlertShown) {
            return;
        }
        state.permissionAlertShown = false;
        effects.emplace_back(SaveNotificationDecision{event.allowed});
        effects.emplace_back(PublishState{});
        effects.emplace_back(AnswerPermissionRequests{event.allowed});
    }

    void operator()(const HomePressed&) {
        if (state.screen != PhoneScreen::home) {
            state.screen = PhoneScreen::home;
            effects.emplace_back(PublishState{});
        }
    }

    void operator()(const AppIconTapped&) { bringAppForward(); }
    void operator()(const BannerTapped&) { bringAppForward(); }

    void operator()(const NotificationsSwitched& event) {
        effects.emplace_back(SaveNotificationDecision{event.allowed});
        effects.emplace_back(PublishState{});
    }

    // Requests made while the alert is up share its answer, so only the first one shows it.
    void operator()(const PermissionRequested&) {
        if (!state.permissionAlertShown) {
            state.permissionAlertShown = true;
            effects.emplace_back(PublishState{});
        }
    }

    // Unlike the home control, suspending does nothing outside the app.
    void operator()(const AppSuspended&) {
        if (state.screen == PhoneScreen::app) {
            state.screen = PhoneScreen::home;
            effects.emplace_back(PublishState{});
        }
    }

    void operator()(const AppSettingsOpened&) {
        state.screen = PhoneScreen::settings;
        effects.emplace_back(PublishState{});
    }

    void operator()(const AppRendered&) { effects.emplace_back(PublishState{}); }
    void operator()(const PasteboardChanged&) { effects.emplace_back(PublishState{}); }

    void operator()(const PushReceived& event) {
        // The app implements no presentation callback, so in the foreground nothing is shown.
        if (state.screen == PhoneScreen::app) {
            effects.emplace_back(
                LogLine{"push " + event.apnsId + " arrived in the foreground; not presented"});
            return;
        }
        if (event.alert.empty()) {
            return;  // A background push shows nothing.
        }
        const std::uint64_t id = state.nextBannerId++;
        state.banners.insert(state.banners.begin(), Banner{id, event.alert});
        if (state.banners.size() > kMaxBanners) {
            state.banners.resize(kMaxBanners);
        }
        effects.emplace_back(PublishState{});
        effects.emplace_back(ScheduleBannerExpiry{id, kBannerLifetime});
    }

    // A banner that was tapped away or pushed out has nothing left to expire.
    void operator()(const BannerExpired& event) {
        const auto removed = std::erase_if(
            state.banners, [&](const Banner& banner) { return banner.id == event.bannerId; });
        if (removed > 0) {
            effects.emplace_back(PublishState{});
        }
    }

    void bringAppForward() {
        if (state.screen == PhoneScreen::app) {
            return;
        }
        state.screen = PhoneScreen::app;
        state.banners.clear();
        effects.emplace_back(PublishState{});
        effects.emplace_back(PostWillEnterForeground{});
    }
};

}  // namespace

PhoneUpdate updatePhone(PhoneState state, const PhoneEvent& event) {
    PhoneUpdate update{std::move(state), {}};
    std::visit(Rules{update.state, update.effects}, event);
    return update;
}

}  // namespace corvane
