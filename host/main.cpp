// corvane: the Corvane app on the simulated phone. This is the phone's side of the process:
// it sets up the platform's services, then hands over to the app's own entry.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "AsioMainQueue.h"
#include "ComposerSender.h"
#include "DeviceChannel.h"
#include "HostOptions.h"
#include "PageMessageDispatch.h"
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
#include "tls/TrustAnchors.h"
#include "web/WebShellAssets.h"
#include "web/WebShellServer.h"

using namespace corvane;

namespace {

// Bad flags and files that the flags name.
constexpr int kBadConfiguration = 2;

// Why the --ca-file cannot be used, if it cannot; checked before anything starts, so that a
// wrong path is a message and not a failure deep in the HTTP client.
std::optional<std::string> caFileProblem(const std::string& file) {
    if (file.empty()) {
        return std::nullopt;
    }
    const auto anchors = tls::TrustAnchors::fromPemFile(file);
    if (anchors) {
        return std::nullopt;
    }
    switch (anchors.error()) {
        case tls::TrustAnchors::LoadError::cannotRead:
            return "--ca-file: cannot read " + file;
        case tls::TrustAnchors::LoadError::noCertificate:
            break;
    }
    return "--ca-file: " + file + " holds no PEM certificate";
}

IncomingPush incoming(const DeviceChannel::Push& push) {
    return IncomingPush{.apnsId = push.apnsId,
                        .pushType = push.pushType,
                        .collapseId = push.collapseId,
                        .payload = push.payload,
                        .payloadText = push.payloadText,
                        .priority = push.priority,
                        .expiration = push.expiration,
                        .acceptedAtMs = push.acceptedAtMs,
                        .stored = push.stored};
}

RefusedPush refusedPush(const devicechannel::RefusedMessage& refusal) {
    return RefusedPush{.apnsId = refusal.apnsId,
                       .status = refusal.status,
                       .reason = refusal.reason,
                       .refusedAtMs = refusal.refusedAtMs,
                       .pushType = refusal.pushType,
                       .priority = refusal.priority,
                       .collapseId = refusal.collapseId,
                       .expiration = refusal.expiration,
                       .payload = refusal.payload.empty() ? nlohmann::ordered_json()
                                                          : nlohmann::ordered_json::parse(
                                                                refusal.payload, nullptr, false),
                       .payloadSize = refusal.payloadSize,
                       .coalesced = refusal.coalesced};
}

int run(int argc, char** argv) {
    auto parsed = HostOptions::parse(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "corvane: %s\n", parsed.error().message.c_str());
        return kBadConfiguration;
    }
    if (!*parsed) {
        std::fputs(HostOptions::usage().c_str(), stdout);
        return 0;
    }
    HostOptions options = std::move(**parsed);
    if (const auto problem = caFileProblem(options.caFile)) {
        std::fprintf(stderr, "corvane: %s\n", problem->c_str());
        return kBadConfiguration;
    }
    auto opened = PhoneSettings::open(options.stateDir, options.reset);
    if (!opened) {
        std::fprintf(stderr, "corvane: --state-dir: %s\n", opened.error().message.c_str());
        return kBadConfiguration;
    }
    std::optional<PhoneSettings> settings = std::move(*opened);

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
    Phone phone(mainQueue, shell, *settings, {options.model, options.systemVersion}, options.topic);
    SimulatedNotificationCenter notificationCenter(*settings, phone, platformWorker);
    SimulatedApplication application(phone);
    SimulatedDevice device(options.model, options.systemVersion);
    SimulatedPasteboard pasteboard(*settings, phone);
    ComposerSender composerSender(
        mainQueue, shell,
        {.providerUrl = options.providerUrl,
         .caFile = options.caFile,
         .signer = {.keyFile = options.keyFile, .keyId = options.keyId, .teamId = options.teamId},
         .topic = options.topic,
         .recentFile = std::filesystem::path(options.stateDir) / "recent.json"});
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
        {.onToken =
             [&application, &composerSender](Data token) {
                 composerSender.setDeviceToken(token);
                 application.didRegister(token);
             },
         .onRegistrationFailure =
             [&application](NSError error) { application.didFailToRegister(error); },
         .onPush = [&phone](const DeviceChannel::Push& push) { phone.receivePush(incoming(push)); },
         .onExpired =
             [&phone](const DeviceChannel::Push& push) { phone.pushExpired(incoming(push)); },
         .onReplaced =
             [&phone](const DeviceChannel::Push& push, const std::string& replacedBy) {
                 phone.pushReplaced(incoming(push), replacedBy);
             },
         .onRefused =
             [&phone](const devicechannel::RefusedMessage& refusal) {
                 phone.pushRefused(refusedPush(refusal));
             }});
    application.setDeviceChannel(channel);

    shell.setHandlers({
        .onConnect =
            [&phone, &composerSender](WebClientId client) {
                phone.clientConnected(client);
                composerSender.clientConnected(client);
            },
        .onMessage =
            [&phone, &composerSender](WebClientId client, std::string_view text) {
                dispatchPageMessage(client, text, phone, composerSender);
            },
        .onDisconnect =
            [&composerSender](WebClientId client) { composerSender.clientDisconnected(client); },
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

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output or error (corvane | head -1) fails a write; it must not end the
    // phone.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "corvane: %s\n", failure.what());
        return 1;
    }
}
