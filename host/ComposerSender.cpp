#include "ComposerSender.h"

#include <cstdio>

#include "logtext/LogText.h"
#include "providerpush/ProviderPush.h"
#include "tls/TrustAnchors.h"

namespace corvane {

namespace {

constexpr std::size_t kLoggedTextBytes = 256;

std::shared_ptr<const tls::TrustAnchors> anchorsFrom(const std::string& caFile) {
    if (caFile.empty()) {
        return nullptr;
    }
    // main() has checked the file before anything started.
    auto anchors = tls::TrustAnchors::fromPemFile(caFile);
    return anchors ? std::make_shared<const tls::TrustAnchors>(std::move(*anchors)) : nullptr;
}

// Runs on the worker thread: blocks until the provider API answers or the send fails.
SendOutcome sendNow(const ComposerSender::Options& options,
                    std::shared_ptr<const tls::TrustAnchors> anchors,
                    const std::string& deviceToken, const ComposerPush& push) {
    auto providerToken = providerpush::signProviderToken(options.signer, providerpush::unixNow());
    if (!providerToken) {
        return {.problem = "cannot sign: " + providerToken.error().message};
    }
    const auto optional = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    auto answer = providerpush::sendProviderPush({.pushServiceUrl = options.providerUrl,
                                                  .trustAnchors = std::move(anchors),
                                                  .providerToken = std::move(*providerToken),
                                                  .deviceToken = deviceToken,
                                                  .topic = options.topic,
                                                  .pushType = push.pushType,
                                                  .priority = std::to_string(push.priority),
                                                  .collapseId = optional(push.collapseId),
                                                  .expiration = optional(push.expiration),
                                                  .payload = push.payload},
                                                 "corvane: the composer's sender");
    if (!answer) {
        const auto& failure = answer.error();
        return {.problem = "no answer from " + options.providerUrl + ": " +
                           std::string(curl::nameOf(failure.kind)) +
                           (failure.message.empty() ? "" : " (" + failure.message + ")")};
    }
    return {.status = answer->status, .apnsId = answer->apnsId, .reason = answer->reason};
}

}  // namespace

ComposerSender::ComposerSender(DispatchQueue& mainQueue, WebShellServer& shell, Options options)
    : mainQueue_(mainQueue),
      shell_(shell),
      options_(std::move(options)),
      trustAnchors_(anchorsFrom(options_.caFile)),
      recent_(options_.recentFile) {}

ComposerSender::~ComposerSender() = default;

void ComposerSender::setDeviceToken(const Data& token) {
    static constexpr char kDigits[] = "0123456789abcdef";
    deviceToken_.clear();
    for (const std::uint8_t byte : token) {
        deviceToken_.push_back(kDigits[byte >> 4]);
        deviceToken_.push_back(kDigits[byte & 0x0f]);
    }
}

void ComposerSender::clientConnected(WebClientId client) {
    clients_.insert(client);
    shell_.send(client, recentPayloadsMessage(recent_.recent()));
}

void ComposerSender::clientDisconnected(WebClientId client) {
    clients_.erase(client);
}

bool ComposerSender::handleMessage(WebClientId client, std::string_view text) {
    auto request = composerSendRequest(text, options_.topic);
    if (!request) {
        return false;
    }
    if (!request->push) {
        finish(client, *request, {.problem = request->problem});
        return true;
    }
    if (deviceToken_.empty()) {
        finish(client, *request,
               {.problem = "this phone has no device token yet: allow notifications first"});
        return true;
    }
    worker_.post([self = std::weak_ptr<ComposerSender*>(self_), &mainQueue = mainQueue_,
                  options = options_, anchors = trustAnchors_, deviceToken = deviceToken_, client,
                  request = std::move(*request)] {
        auto outcome = sendNow(options, anchors, deviceToken, *request.push);
        mainQueue.async([self, client, request, outcome = std::move(outcome)] {
            if (const auto alive = self.lock()) {
                (*alive)->finish(client, request, outcome);
            }
        });
    });
    return true;
}

void ComposerSender::finish(WebClientId client, const ComposerSendRequest& request,
                            const SendOutcome& outcome) {
    if (outcome.status) {
        std::fprintf(stderr, "corvane: the page's push was answered %d%s%s\n", *outcome.status,
                     outcome.reason.empty() ? "" : " ",
                     logtext::escaped(outcome.reason, kLoggedTextBytes).c_str());
    } else {
        std::fprintf(stderr, "corvane: the page's push was not sent: %s\n",
                     logtext::escaped(outcome.problem, kLoggedTextBytes).c_str());
    }
    // The list goes out first, so that a page that has the answer has the list that follows it.
    if (outcome.status == 200 && request.push) {
        recent_.add(*request.push);
        const std::string message = recentPayloadsMessage(recent_.recent());
        for (const WebClientId open : clients_) {
            shell_.send(open, message);
        }
    }
    shell_.send(client, composerSentMessage(request, outcome));
}

}  // namespace corvane
