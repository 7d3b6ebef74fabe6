/*
 * Builds the simulated phone in stages and joins its parts with callbacks. start() checks the
 * configuration, serves the page, then makes the Services, the device channel and the shell's
 * handlers, which refer to one another by reference. run() gives the phone its hooks into the
 * launched app and enters the app's main, inside which the main loop runs. The channel and the
 * shell share that loop's context, and their events end in the phone, the application or the
 * composer's sender.
 */
#include "PhoneHost.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "ComposerSender.h"
#include "DeviceChannel.h"
#include "PageMessageDispatch.h"
#include "Phone.h"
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

namespace corvane {

namespace {

constexpr WebShellLimits kShellLimits{};
// Checked when compiling, because the two limits are defined apart and either could change alone.
// The comparison is strict, so the largest valid update stays below the shell's limit.
static_assert(kShellLimits.maxMessageBytes > kLargestTextUpdateMessageBytes,
              "a valid text field update must never be too big for the web shell");

Unexpected<PhoneHostError> badConfiguration(std::string message) {
    return Unexpected{PhoneHostError{PhoneHostError::Cause::badConfiguration, std::move(message)}};
}

// Why the --ca-file cannot be used, if it cannot; checked before anything starts, so that a
// wrong path is a message and not a failure deep in the HTTP client.
std::optional<std::string> caFileProblem(const std::string& file) {
    // No file means no extra trust anchors, which is a valid setup; the session below then gets
    // its default options.
    if (file.empty()) {
        return std::nullopt;
    }
    // The anchors loaded here only prove that the file is usable and are dropped on return. The
    // session, the device channel and the composer's sender are each given the path.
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

}  // namespace

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The worker and the phone come first because later members take references to them in their
// constructors.
struct PhoneHost::Services {
    Services(const HostOptions& options, DispatchQueue& mainQueue, WebShellServer& shell,
             PhoneSettings& settings)
        : phone(mainQueue, shell, settings, {options.model, options.systemVersion}, options.topic),
          notificationCenter(settings, phone, platformWorker),
          application(phone),
          device(options.model, options.systemVersion),
          pasteboard(settings, phone),
          composerSender(mainQueue, shell,
                         {.providerUrl = options.providerUrl,
                          .caFile = options.caFile,
                          .signer = {.keyFile = options.keyFile,
                                     .keyId = options.keyId,
                                     .teamId = options.teamId},
                          .topic = options.topic,
                          .recentFile = std::filesystem::path(options.stateDir) / "recent.json"}),
          session(options.caFile.empty()
                      ? CurlURLSession::Options{}
                      : CurlURLSession::Options{.extraTrustAnchorFile = options.caFile}) {}

    WorkerThread platformWorker;
    Phone phone;
    SimulatedNotificationCenter notificationCenter;
    SimulatedApplication application;
    SimulatedDevice device;
    SimulatedPasteboard pasteboard;
    ComposerSender composerSender;
    NSNotificationCenter defaultCenter;
    CurlURLSession session;
    // Each scope is declared after the object it installs, so it ends while that object still
    // exists.
    Installed<UNUserNotificationCenter>::Scope centerInstalled{notificationCenter};
    Installed<UIApplication>::Scope applicationInstalled{application};
    Installed<UIDevice>::Scope deviceInstalled{device};
    Installed<UIPasteboard>::Scope pasteboardInstalled{pasteboard};
    Installed<NSNotificationCenter>::Scope defaultCenterInstalled{defaultCenter};
    Installed<URLSession>::Scope sessionInstalled{session};
    // Null until connectDeviceChannel() fills it in. The phone's retireToken hook, set in run(),
    // holds a second reference.
    std::shared_ptr<DeviceChannel> channel;
};

Expected<std::unique_ptr<PhoneHost>, PhoneHostError> PhoneHost::start(const HostOptions& options) {
    if (const auto problem = caFileProblem(options.caFile)) {
        return badConfiguration(*problem);
    }
    auto settings = PhoneSettings::open(options.stateDir, options.reset);
    if (!settings) {
        return badConfiguration("--state-dir: " + settings.error().message);
    }
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<PhoneHost> host(new PhoneHost(options, std::move(*settings)));
    // The page is served before anything else starts (the phone, its threads, its files).
    if (auto error = host->shell_.start()) {
        // services_ is still null here, so returning destroys a host that has no phone or channel
        // yet.
        return Unexpected{PhoneHostError{PhoneHostError::Cause::startFailure,
                                         "cannot serve the phone's page on port " +
                                             std::to_string(options.port) + ": " +
                                             error.message()}};
    }
    // Services keeps references to the host's queue, shell and settings. They stay valid because
    // the host is already at its final place on the heap, and services_, its last member, is
    // destroyed before them.
    host->services_ =
        std::make_unique<Services>(options, host->mainQueue_, host->shell_, host->settings_);
    // Both calls use *services_, so they must follow its creation.
    host->connectDeviceChannel(options);
    host->handleShellEvents();
    return host;
}

PhoneHost::PhoneHost(const HostOptions& options, PhoneSettings settings)
    : settings_(std::move(settings)),
      shell_(mainContext_,
             {.port = options.port, .assets = webShellAssets(), .limits = kShellLimits}) {}

// Defined here because destroying the unique_ptr needs the complete Services type, which the
// header only declares.
PhoneHost::~PhoneHost() = default;

// The callbacks capture the Services by reference and the host by `this`, so neither may be
// replaced while the channel can still call them.
void PhoneHost::connectDeviceChannel(const HostOptions& options) {
    Services& services = *services_;
    services.channel = DeviceChannel::create(
        mainContext_,
        {.url = options.pushService,
         .deviceId = settings_.deviceId(),
         .topic = options.topic,
         .environment = options.environment,
         .extraCaFile = options.caFile},
        {.onToken =
             [&services](Data token) {
                 // The composer's sender gets the token first, so it already has it when the app
                 // reacts to its registration.
                 services.composerSender.setDeviceToken(token);
                 services.application.didRegister(token);
             },
         .onRegistrationFailure =
             [&services](NSError error) { services.application.didFailToRegister(error); },
         .onPush =
             [&services](const devicechannel::PushMessage& push) {
                 services.phone.receivePush(push);
             },
         .onExpired =
             [&services](const devicechannel::PushMessage& push) {
                 services.phone.pushExpired(push);
             },
         .onReplaced =
             [&services](const devicechannel::PushMessage& push, const std::string& replacedBy) {
                 services.phone.pushReplaced(push, replacedBy);
             },
         .onRefused =
             [&services](const devicechannel::RefusedMessage& refusal) {
                 services.phone.pushRefused(refusal);
             },
         .onRemovalDelivered = [this] { settings_.setRemovalDelivered(); }});
    services.application.setDeviceChannel(services.channel);
    // A removal that pushd had not heard of when corvane stopped goes out now.
    if (const auto removedAt = settings_.removalToDeliver()) {
        services.channel->removeApp(*removedAt);
    }
}

// Only the composer's sender hears of a disconnect, since the phone keeps nothing per page. On
// connecting, a page is sent the phone's state and inspector records before the sender is told of
// it.
void PhoneHost::handleShellEvents() {
    Phone& phone = services_->phone;
    ComposerSender& composerSender = services_->composerSender;
    shell_.setHandlers({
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
}

// `strings` and `launch` live only as long as this call, and the phone's hooks refer to `launch`,
// so nothing may use the scene or lifecycle hooks after it returns. An app that was removed
// earlier is not launched at the start; the phone's LaunchApp effect does that through the launch
// hook.
int PhoneHost::run(const std::function<void()>& loopStarting) {
    StringsTable strings;
    ApplicationLaunch launch({.renderer = services_->phone,
                              .strings = strings,
                              .runMainLoop =
                                  [this, &loopStarting] {
                                      if (loopStarting) {
                                          loopStarting();
                                      }
                                      mainContext_.run();
                                  },
                              .launchOptions = std::nullopt,
                              .launchAtStart = settings_.appInstalled()});
    // Attached before the app's main starts, because the phone quietly skips typing, taps and
    // launches while it has no hooks.
    services_->phone.attachScene([&launch] { return launch.scene(); });
    services_->phone.attachLifecycle(
        {.launch = [&launch] { launch.launch(); },
         .terminate = [&launch] { launch.terminate(); },
         .retireToken = [channel = services_->channel](
                            std::int64_t removedAtMs) { channel->removeApp(removedAtMs); }});
    return corvaneMain();
}

// Needs services_, which any host returned by start() has. The context is stopped last; that makes
// run() return without waiting for handlers still queued.
void PhoneHost::stop() {
    services_->channel->close();
    shell_.stop();
    mainContext_.stop();
}

// Without run() the phone has no scene or lifecycle hooks, so pushes and state changes work but
// taps and typing reach no app.
std::size_t PhoneHost::runReady() {
    return mainContext_.poll();
}

void PhoneHost::requestStop() {
    // post() never runs the handler inside the call, so even a request made on the main thread
    // returns before stop() begins. The host must outlive the queued handler, which holds a plain
    // `this`.
    boost::asio::post(mainContext_, [this] { stop(); });
}

}  // namespace corvane
