#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "PhoneSettings.h"
#include "phone/HostMessages.h"
#include "phone/PageMessages.h"
#include "phone/PhoneEffect.h"
#include "phone/PhoneEvent.h"
#include "phone/PhoneState.h"
#include "phone/PushHistory.h"
#include "phone/PushPresentation.h"
#include "platform/DispatchQueue.h"
#include "platform/ui/RenderedNode.h"
#include "web/WebShellServer.h"

namespace corvane {

class ViewGraph;

// The simulated phone around the app, drawn in the browser: which screen is up (the app, the
// home screen or the app's settings page), the permission alert, what pushes present while
// the app is in the background (banners, tones, the badge, the Notification Center), the lock
// screen, the ring switch, Focus in the Control Center, and the pasteboard. It turns what the user
// does in the browser and what the app asks into PhoneEvents, lets updatePhone decide, and carries
// out the effects. Everything runs on the main thread.
class Phone final : public SceneRenderer {
  public:
    using Device = PhoneDevice;

    // Banners expire, and the lit lock screen goes dark, through `mainQueue`'s asyncAfter. `topic`
    // is the app's, which the composer's pushes are for.
    Phone(DispatchQueue& mainQueue, WebShellServer& shell, PhoneSettings& settings, Device device,
          std::string topic);
    // Saves what is left unsaved of the settings.
    ~Phone() override;
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // The app's scene, where the user's typing and taps go.
    void attachScene(std::function<ViewGraph*()> scene) { scene_ = std::move(scene); }
    // What removing and installing the app does outside the phone's state: the app's instance
    // ends and a new one launches (the platform's launch), and the push service retires the
    // removed app's token from the time of the removal.
    struct AppLifecycle {
        std::function<void()> launch;
        std::function<void()> terminate;
        std::function<void(std::int64_t removedAtMs)> retireToken;
    };
    void attachLifecycle(AppLifecycle lifecycle) { lifecycle_ = std::move(lifecycle); }

    void render(const RenderedNode& root) override;

    // The system's permission alert for the app's request of `options`; `answer` runs when
    // the user picks a button. Requests made while it is up share its answer.
    void askForNotificationPermission(const NotificationOptions& options,
                                      std::function<void(bool allowed)> answer);
    // The app leaves for the home screen (its process keeps running).
    void leaveApp();
    void openAppSettings();
    // A push for the app, presented as its payload asks unless the app is in the foreground
    // or its notifications are off.
    void receivePush(const devicechannel::PushMessage& push);
    // News from pushd of pushes that never arrived, for the inspector.
    void pushExpired(const devicechannel::PushMessage& push);
    void pushReplaced(const devicechannel::PushMessage& push, const std::string& replacedBy);
    void pushRefused(const devicechannel::RefusedMessage& refusal);
    void pasteboardChanged();

    const PhoneState& state() const { return state_; }

    // The browser's side.
    void clientConnected(WebClientId client);
    // What the user did in `client`'s page (a PageMessage that is a PhoneEvent). A text field
    // update the app does not take is refused to that page.
    void handleAction(WebClientId client, const PhoneEvent& action);
    // The composer's checks change nothing on the phone: only the asking page hears back.
    void answerCheck(WebClientId client, const CheckMessage& check);
    // A "check" whose members are wrong, answered with the reason as its problem.
    void refuseCheck(WebClientId client, const PageMessageError& error);

  private:
    void refuseText(WebClientId client, const TextTyped& typed, const std::string& reason);
    void publish();
    void scheduleBroadcast();
    void broadcastNow();
    void sendInspector(WebClientId client);
    void saveBadge(std::int64_t count);
    void dispatch(const PhoneEvent& event);
    void perform(const PhoneEffect& effect);
    std::string stateMessage() const;

    DispatchQueue& mainQueue_;
    WebShellServer& shell_;
    PhoneSettings& settings_;
    Device device_;
    std::string topic_;
    std::function<ViewGraph*()> scene_;
    AppLifecycle lifecycle_;
    nlohmann::json tree_;
    PhoneState state_;
    std::vector<std::function<void(bool)>> permissionAnswers_;
    PushHistory inspector_;
    std::optional<DispatchTime> lastPublished_;
    bool stateChanged_ = false;  // The state has changed since it last went to the pages.
    bool publishScheduled_ = false;
    bool badgeSaveScheduled_ = false;
    // Expiries still queued when the phone goes away find it gone.
    std::shared_ptr<Phone*> self_ = std::make_shared<Phone*>(this);
};

}  // namespace corvane
