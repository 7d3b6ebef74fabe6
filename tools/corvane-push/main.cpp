// corvane-push: sends a push payload file to a device through the provider API, signed with a
// provider key, and drives pushd's testing API, for scripts and CI. See --help.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "corvane-push/ApiCommand.h"
#include "corvane-push/ApiVerbs.h"
#include "corvane-push/DeviceTokenLookup.h"
#include "corvane-push/PushOptions.h"
#include "payload/PayloadFile.h"
#include "providerpush/ProviderPush.h"
#include "providerpush/ProviderSigner.h"
#include "tls/TrustAnchors.h"

namespace {

using namespace corvane;

// Scripts can branch on these numbers, and the usage text promises them: 1 for a push that was not
// sent, 2 for bad use or an unusable file.
constexpr int kRefused = 1;
constexpr int kBadUse = 2;

int badUse(const std::string& message) {
    std::cerr << "corvane-push: " << message << "\n";
    return kBadUse;
}

// Turns the loader's error code into a message that names the file. The result is a shared pointer
// so that run() can use null to mean no extra CA.
Expected<std::shared_ptr<const tls::TrustAnchors>> trustAnchors(const std::filesystem::path& file) {
    auto anchors = tls::TrustAnchors::fromPemFile(file);
    if (!anchors) {
        return Unexpected{Error{"--ca-file: " + file.string() +
                                (anchors.error() == tls::TrustAnchors::LoadError::cannotRead
                                     ? " cannot be read"
                                     : " holds no PEM certificate")}};
    }
    return std::make_shared<const tls::TrustAnchors>(std::move(*anchors));
}

int run(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const push::EnvironmentLookup environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    // A verb of the testing API comes first; anything else is a push.
    if (!arguments.empty() && push::isApiVerb(arguments.front())) {
        const int status = push::runApiVerb(arguments, environment);
        std::error_code unknown;
        if (status == kBadUse &&
            std::filesystem::is_regular_file(std::string(arguments.front()), unknown)) {
            std::cerr << "corvane-push: to send the payload file " << arguments.front()
                      << ", name it ./" << arguments.front() << "\n";
        }
        return status;
    }
    const auto parsed = push::parsePushOptions(arguments, environment);
    if (!parsed) {
        badUse(parsed.error().message);
        std::cerr << "Try 'corvane-push --help'.\n";
        return kBadUse;
    }
    if (!*parsed) {
        std::cout << push::pushUsageText();
        return EXIT_SUCCESS;
    }
    const push::PushOptions& options = **parsed;

    auto token = providerpush::signProviderToken(
        {.keyFile = options.keyFile, .keyId = options.keyId, .teamId = options.teamId},
        providerpush::unixNow());
    if (!token) {
        return badUse(token.error().message);
    }
    if (options.printProviderToken) {
        std::cout << *token << "\n";
        return EXIT_SUCCESS;
    }
    auto payload = payload::readPayloadFile(options.payloadFile, options.topic);
    if (!payload) {
        return badUse(payload.error().message);
    }
    std::error_code missing;
    auto anchors = options.caFileNamed || std::filesystem::exists(options.caFile, missing)
                       ? trustAnchors(options.caFile)
                       : Expected<std::shared_ptr<const tls::TrustAnchors>>(nullptr);
    if (!anchors) {
        return badUse(anchors.error().message);
    }
    auto deviceToken = options.deviceToken ? Expected<std::string>(*options.deviceToken)
                                           : push::deviceTokenFor(options.pushdStateDir,
                                                                  *options.deviceId, options.topic);
    if (!deviceToken) {
        return badUse(deviceToken.error().message);
    }

    const auto answer = providerpush::sendProviderPush({.pushServiceUrl = options.pushServiceUrl,
                                                        .trustAnchors = std::move(*anchors),
                                                        .providerToken = std::move(*token),
                                                        .deviceToken = std::move(*deviceToken),
                                                        .topic = options.topic,
                                                        .pushType = options.pushType,
                                                        .priority = options.priority,
                                                        .collapseId = options.collapseId,
                                                        .expiration = options.expiration,
                                                        .payload = std::move(payload->json)},
                                                       "corvane-push");
    if (!answer) {
        const auto& failure = answer.error();
        if (failure.kind == curl::FailureKind::badUrl ||
            failure.kind == curl::FailureKind::unsupportedScheme) {
            return badUse("--push-service " + options.pushServiceUrl + " is not an https URL");
        }
        std::cerr << "corvane-push: no answer from " << options.pushServiceUrl << ": "
                  << curl::nameOf(failure.kind)
                  << (failure.message.empty() ? "" : " (" + failure.message + ")") << "\n";
        return kRefused;
    }
    if (answer->status == 200) {
        std::cout << answer->apnsId << "\n";
        return EXIT_SUCCESS;
    }
    std::cerr << "corvane-push: " << answer->status << " "
              << (answer->reason.empty() ? "(no reason given)" : answer->reason)
              << (answer->apnsId.empty() ? "" : " apns-id " + answer->apnsId) << "\n";
    return kRefused;
}

}  // namespace

// Expected failures come back as values inside run(). This catches what the standard library may
// still throw, such as a failed allocation, so the user gets a message and a failure status
// instead of an abort.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "corvane-push: " << failure.what() << "\n";
        return EXIT_FAILURE;
    }
}
