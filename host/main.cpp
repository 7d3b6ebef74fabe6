// corvane: the Corvane app on the simulated phone. This is the phone's side of the process:
// it sets up the platform's services, then hands over to the app's own entry.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <memory>

#include "AsioMainQueue.h"
#include "DeviceChannel.h"
#include "HostOptions.h"
#include "Phone.h"
#include "PhoneSettings.h"
#include "SimulatedApplication.h"
#include "SimulatedDevice.h"
#include "SimulatedNotificationCenter.h"
#include "SimulatedPasteboard.h"
#include "WorkerThread.h"
#include "app/CorvaneApp.h"
#include "host/curl/CurlURLSession.h"
#include "phone/TextFieldLimit.h"
#include "platform/NSNotificationCenter.h"
#include "platform/ui/App.h"
#include "web/WebShellAssets.h"
#include "web/WebShellServer.h"

using namespace corvane;

int main(int argc, char** argv) {
    HostOptions options;
    std::string message;
    switch (HostOptions::parse(argc, argv, options, message)) {
        case HostOptions::Outcome::help:
            std::fputs(HostOptions::usage().c_str(), stdout);
            return 0;
        case HostOptions::Outcome::error:
            std::fprintf(stderr, "corvane: %s\n", message.c_str());
            return 2;
        case HostOptions::Outcome::run:
            break;
    }
    std::optional<PhoneSettings> settings =
        PhoneSettings::open(options.stateDir, options.reset, message);
    if (!settings) {
        std::fprintf(stderr, "corvane: %s\n", message.c_str());
        return 1;
    }

    boost::asio::io_context mainContext(1);
    AsioMainQueue mainQueue(mainContext);
    Installed<DispatchQueue>::Scope mainQueueInstalled(mainQueue);

    constexpr WebShellLimits kShellLimits{};
    static_assert(kShellLimits.maxMessageBytes > kLargestTextUpdateMessageBytes,
                  "a valid text field update must never be too big for the web shell");
    WebShellServer shell(
        mainContext, {.port = options.port, .assets = webShellAssets(), .limits = kShellLimits});
    if (auto error = shell.start()) {
        std::fprintf(stderr, "corvane: cannot serve the phone's page on port %u: %s\n",
                     options.port, error.message().c_str());
        return 1;
    }

    WorkerThread platformWorker;
    Phone phone(mainQueue, shell, *settings, {options.model, options.systemVersion});
    SimulatedNotificationCenter notificationCenter(*settings, phone, platformWorker);
    SimulatedApplication application(phone);
    SimulatedDevice device(options.model, options.systemVersion);
    SimulatedPasteboard pasteboard(*settings, phone);
    NSNotificationCenter defaultCenter;
    CurlURLSession session(options.caFile.empty()
                               ? CurlURLSession::Options{}
                               : CurlURLSession::Options{.extraTrustAnchorFile = options.caFile});
    Installed<UNUserNotificationCenter>::Scope centerInstalled(notificationCenter);
    Installed<UIApplication>::Scope applicationInstalled(application);
    Installed<UIDevice>::Scope deviceInstalled(device);
    Installed<UIPasteboard>::Scope pasteboardInstalled(pasteboard);
    Installed<NSNotificationCenter>::Scope defaultCenterInstalled(defaultCenter);
    Installed<URLSession>::Scope sessionInstalled(session);

    auto channel = DeviceChannel::create(
        mainContext,
        {.url = options.pushService,
         .deviceId = settings->deviceId(),
         .topic = options.topic,
         .extraCaFile = options.caFile},
        {.onToken = [&application](Data token) { application.didRegister(token); },
         .onRegistrationFailure =
             [&application](NSError error) { application.didFailToRegister(error); },
         .onPush =
             [&phone](const DeviceChannel::Push& push) {
                 phone.receivePush(push.apnsId, push.payload);
             }});
    application.setDeviceChannel(channel);

    shell.setHandlers({
        .onConnect = [&phone](WebClientId client) { phone.clientConnected(client); },
        .onMessage = [&phone](WebClientId client,
                              std::string_view text) { phone.handleMessage(client, text); },
        .onDisconnect = nullptr,
    });

    boost::asio::signal_set signals(mainContext, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) {
            std::fprintf(stderr, "corvane: stopping\n");
            channel->close();
            shell.stop();
            mainContext.stop();
        }
    });

    StringsTable strings;
    ApplicationLaunch launch({.renderer = phone,
                              .strings = strings,
                              .runMainLoop = [&mainContext] { mainContext.run(); },
                              .launchOptions = std::nullopt});
    phone.attachScene([&launch] { return launch.scene(); });
    std::fprintf(stderr, "corvane: open %s\n", shell.openAddress().c_str());
    return corvaneMain();
}
