#include "PhoneHost.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/CorvaneApp.h"
#include "phone/TextFieldLimit.h"
#include "platform/ui/App.h"
#include "tls/TrustAnchors.h"
#include "web/WebShellAssets.h"

namespace corvane {

namespace {

constexpr WebShellLimits kShellLimits{};
static_assert(kShellLimits.maxMessageBytes > kLargestTextUpdateMessageBytes,
              "a valid text field update must never be too big for the web shell");

Unexpected<PhoneHostError> badConfiguration(std::string message) {
    return Unexpected{PhoneHostError{PhoneHostError::Cause::badConfiguration, std::move(message)}};
}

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

}  // namespace

Expected<std::unique_ptr<PhoneHost>, PhoneHostError> PhoneHost::start(const HostOptions& options) {
    if (const auto problem = caFileProblem(options.caFile)) {
        return badConfiguration(*problem);
    }
    std::string message;
    std::optional<PhoneSettings> settings =
        PhoneSettings::open(options.stateDir, options.reset, message);
    if (!settings) {
        return badConfiguration("--state-dir: " + message);
    }
    std::unique_ptr<PhoneHost> host(new PhoneHost(options, std::move(*settings)));
    if (auto error = host->shell_.start()) {
        return Unexpected{PhoneHostError{PhoneHostError::Cause::startFailure,
                                         "cannot serve the phone's page on port " +
                                             std::to_string(options.port) + ": " +
                                             error.message()}};
    }
    host->connectDeviceChannel(options);
    host->handleShellEvents();
    return host;
}

PhoneHost::PhoneHost(const HostOptions& options, PhoneSettings settings)
    : settings_(std::move(settings)),
      shell_(mainContext_,
             {.port = options.port, .assets = webShellAssets(), .limits = kShellLimits}),
      phone_(mainQueue_, shell_, settings_, {options.model, options.systemVersion}, options.topic),
      notificationCenter_(settings_, phone_, platformWorker_),
      application_(phone_),
      device_(options.model, options.systemVersion),
      pasteboard_(settings_, phone_),
      composerSender_(
          mainQueue_, shell_,
          {.providerUrl = options.providerUrl,
           .caFile = options.caFile,
           .signer = {.keyFile = options.keyFile, .keyId = options.keyId, .teamId = options.teamId},
           .topic = options.topic,
           .recentFile = std::filesystem::path(options.stateDir) / "recent.json"}),
      session_(options.caFile.empty()
                   ? CurlURLSession::Options{}
                   : CurlURLSession::Options{.extraTrustAnchorFile = options.caFile}) {}

PhoneHost::~PhoneHost() = default;

void PhoneHost::connectDeviceChannel(const HostOptions& options) {
    channel_ = DeviceChannel::create(
        mainContext_,
        {.url = options.pushService,
         .deviceId = settings_.deviceId(),
         .topic = options.topic,
         .extraCaFile = options.caFile},
        {.onToken =
             [this](Data token) {
                 composerSender_.setDeviceToken(token);
                 application_.didRegister(token);
             },
         .onRegistrationFailure = [this](NSError error) { application_.didFailToRegister(error); },
         .onPush = [this](const devicechannel::PushMessage& push) { phone_.receivePush(push); },
         .onExpired = [this](const devicechannel::PushMessage& push) { phone_.pushExpired(push); },
         .onReplaced =
             [this](const devicechannel::PushMessage& push, const std::string& replacedBy) {
                 phone_.pushReplaced(push, replacedBy);
             },
         .onRefused =
             [this](const devicechannel::RefusedMessage& refusal) {
                 phone_.pushRefused(refusal);
             }});
    application_.setDeviceChannel(channel_);
}

void PhoneHost::handleShellEvents() {
    Phone& phone = phone_;
    ComposerSender& composerSender = composerSender_;
    shell_.setHandlers({
        .onConnect =
            [&phone, &composerSender](WebClientId client) {
                phone.clientConnected(client);
                composerSender.clientConnected(client);
            },
        .onMessage =
            [&phone, &composerSender](WebClientId client, std::string_view text) {
                if (!composerSender.handleMessage(client, text)) {
                    phone.handleMessage(client, text);
                }
            },
        .onDisconnect =
            [&composerSender](WebClientId client) { composerSender.clientDisconnected(client); },
    });
}

int PhoneHost::run(const std::function<void()>& loopStarting) {
    StringsTable strings;
    ApplicationLaunch launch({.renderer = phone_,
                              .strings = strings,
                              .runMainLoop =
                                  [this, &loopStarting] {
                                      if (loopStarting) {
                                          loopStarting();
                                      }
                                      mainContext_.run();
                                  },
                              .launchOptions = std::nullopt});
    phone_.attachScene([&launch] { return launch.scene(); });
    return corvaneMain();
}

void PhoneHost::stop() {
    channel_->close();
    shell_.stop();
    mainContext_.stop();
}

std::size_t PhoneHost::runReady() {
    return mainContext_.poll();
}

void PhoneHost::requestStop() {
    boost::asio::post(mainContext_, [this] { stop(); });
}

}  // namespace corvane
