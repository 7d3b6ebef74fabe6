#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PhoneSettings.h"
#include "platform/ui/RenderedNode.h"
#include "web/WebShellServer.h"

namespace corvane {

class ViewGraph;

// The simulated phone around the app, drawn in the browser: which screen is up (the app, the
// home screen or the app's settings page), the permission alert, banners for pushes that
// arrive while the app is in the background, and the pasteboard. It draws the app's evaluated
// view tree, and turns what the user does in the browser into the platform's events.
// Everything runs on the main thread.
class Phone final : public SceneRenderer {
  public:
    enum class Screen { app, home, settings };

    struct Device {
        std::string model;
        std::string systemVersion;
    };

    Phone(boost::asio::io_context& context, WebShellServer& shell, PhoneSettings& settings,
          Device device);

    // The app's scene, where the user's typing and taps go.
    void attachScene(std::function<ViewGraph*()> scene) { scene_ = std::move(scene); }

    void render(const RenderedNode& root) override;

    // The system's permission alert; `answer` runs when the user picks a button. Requests
    // made while it is up share its answer.
    void askForNotificationPermission(std::function<void(bool allowed)> answer);
    // The app leaves for the home screen (its process keeps running).
    void leaveApp();
    void openAppSettings();
    // A push for the app; shown as a banner unless the app is in the foreground.
    void receivePush(const std::string& apnsId, const nlohmann::json& payload);
    void pasteboardChanged();

    Screen screen() const { return screen_; }

    // The browser's side.
    void clientConnected(WebClientId client);
    void handleMessage(WebClientId client, std::string_view text);

  private:
    struct Banner {
        std::uint64_t id;
        std::string title;
        std::string subtitle;
        std::string body;
        std::shared_ptr<boost::asio::steady_timer> expiry;
    };

    void bringAppForward();
    void answerAlert(bool allowed);
    void removeBanner(std::uint64_t id);
    void publish();
    nlohmann::json state() const;
    std::string stateMessage() const;

    boost::asio::io_context& context_;
    WebShellServer& shell_;
    PhoneSettings& settings_;
    Device device_;
    std::function<ViewGraph*()> scene_;
    nlohmann::json tree_;
    Screen screen_ = Screen::app;
    std::vector<std::function<void(bool)>> alertAnswers_;
    std::list<Banner> banners_;
    std::uint64_t nextBannerId_ = 1;
};

}  // namespace corvane
