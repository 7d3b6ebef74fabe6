/*
 * Turns a page's request into a signed push, submits it on an HTTP loop and reports the outcome to
 * that page. Each request passes through start(), which either refuses it straight into finish()
 * or submits it; a submitted one returns through the main queue to answered() and then finish().
 * An accepted push may also change the recent list, which is broadcast to the pages at a limited
 * rate. The members carry no lock, so the methods belong on the main queue's thread, where the
 * answers are brought back before they touch any of them.
 */
#include "ComposerSender.h"

#include <cstdio>

#include "curl/Loop.h"
#include "logtext/LogText.h"
#include "payload/DeviceToken.h"
#include "phone/HostMessages.h"
#include "providerpush/ProviderPush.h"
#include "tls/TrustAnchors.h"

namespace corvane {

namespace {

// The push service refuses a provider token older than an hour, and a connection whose token
// changes more often than every 20 minutes: one token serves every send for 50 minutes.
constexpr std::chrono::minutes kProviderTokenRenewalAge{50};

// The shortest time between two recent lists sent to the pages, in seconds: a change after a
// quiet moment goes out at once, and a burst of answered sends goes out as its latest list
// a few times a second, not as one list of up to 80 KB for every answer.
constexpr double kShortestRecentInterval = 0.25;

std::shared_ptr<const tls::TrustAnchors> anchorsFrom(const std::string& caFile) {
    if (caFile.empty()) {
        return nullptr;
    }
    // main() has checked the file before anything started.
    auto anchors = tls::TrustAnchors::fromPemFile(caFile);
    return anchors ? std::make_shared<const tls::TrustAnchors>(std::move(*anchors)) : nullptr;
}

// A status is set only when the service answered, whatever the answer: a 400 has a status and a
// reason, a lost connection only a problem. finish() tells the two apart by it.
SendOutcome outcomeOf(const std::string& providerUrl, const providerpush::ProviderOutcome& answer) {
    if (!answer) {
        const auto& failure = answer.error();
        return {.problem = "no answer from " + providerUrl + ": " +
                           std::string(curl::nameOf(failure.kind)) +
                           (failure.message.empty() ? "" : " (" + failure.message + ")")};
    }
    return {.status = answer->status, .apnsId = answer->apnsId, .reason = answer->reason};
}

}  // namespace

// The initialisers read options_ and not the parameter, which has been moved from; this works
// because options_ is declared before trustAnchors_ and recent_.
ComposerSender::ComposerSender(DispatchQueue& mainQueue, WebShellServer& shell, Options options)
    : mainQueue_(mainQueue),
      shell_(shell),
      options_(std::move(options)),
      trustAnchors_(anchorsFrom(options_.caFile)),
      recent_(options_.recentFile, mainQueue) {}

ComposerSender::~ComposerSender() {
    if (loop_) {
        loop_->stop();
    }
}

// Signs again only when the kept token has reached its age: one issued at 12:00 still serves at
// 12:49 and is replaced at 12:50. When signing fails the old token and its time stay as they were,
// so the next send tries again.
Expected<std::string> ComposerSender::providerToken() {
    const auto now = std::chrono::system_clock::now();
    if (providerToken_.empty() || now - providerTokenIssuedAt_ >= kProviderTokenRenewalAge) {
        auto signed_ = providerpush::signProviderToken(options_.signer, providerpush::unixNow());
        if (!signed_) {
            return Unexpected{Error{"cannot sign: " + signed_.error().message}};
        }
        providerToken_ = std::move(*signed_);
        providerTokenIssuedAt_ = now;
    }
    return providerToken_;
}

void ComposerSender::setDeviceToken(const Data& token) {
    deviceToken_ = DeviceToken::fromBytes(token).text();
}

// Looking the page up creates its entry, with no list sent yet, so a new page gets the list at
// once and is included in later broadcasts.
void ComposerSender::clientConnected(WebClientId client) {
    sendRecent(client, pages_[client]);
}

void ComposerSender::clientDisconnected(WebClientId client) {
    pages_.erase(client);
}

void ComposerSender::send(WebClientId client, const SendMessage& message) {
    start(client, composerSendRequest(message, options_.topic));
}

void ComposerSender::send(WebClientId client, const SendFileMessage& message) {
    start(client, composerSendRequest(message, options_.topic));
}

// Takes the same path as a send, so that the refusal is logged and answered like any other
// outcome.
void ComposerSender::refuseSend(WebClientId client, const PageMessageError& error) {
    start(client, composerSendRequest(error));
}

// The checks run before the send is counted, and each refusal is answered within this call. Only
// submitted sends are counted, and answered() takes each of them off again.
void ComposerSender::start(WebClientId client, ComposerSendRequest request) {
    if (!request.push) {
        finish(client, request, {.problem = request.problem});
        return;
    }
    Page& page = pages_[client];
    if (page.sendsInFlight >= kMaxSendsInFlightPerPage) {
        finish(client, request,
               {.problem = "too many sends in flight: a page has at most " +
                           std::to_string(kMaxSendsInFlightPerPage) +
                           " under way; send again once their answers have come"});
        return;
    }
    if (deviceToken_.empty()) {
        finish(client, request,
               {.problem = "this phone has no device token yet: allow notifications first"});
        return;
    }
    auto token = providerToken();
    if (!token) {
        finish(client, request, {.problem = token.error().message});
        return;
    }
    // Started by the first push that passes the checks and kept for the later ones. After a failed
    // start loop_ stays empty, so the next send tries again.
    if (!loop_) {
        curl::Loop::Settings settings;
        settings.name = "corvane: the composer's sender";
        auto started = curl::Loop::start(std::move(settings));
        if (!started) {
            finish(client, request, {.problem = "cannot send: " + started.error().message});
            return;
        }
        loop_ = std::move(*started);
    }
    const auto optional = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    ++page.sendsInFlight;
    // A reference into `request`: the provider request has to copy what it needs from it before
    // `request` is moved into the callback below.
    const ComposerPush& push = *request.push;
    providerpush::ProviderRequest providerRequest{.pushServiceUrl = options_.providerUrl,
                                                  .trustAnchors = trustAnchors_,
                                                  .providerToken = std::move(*token),
                                                  .deviceToken = deviceToken_,
                                                  .topic = options_.topic,
                                                  .pushType = push.pushType,
                                                  .priority = std::to_string(push.priority),
                                                  .collapseId = optional(push.collapseId),
                                                  .expiration = optional(push.expiration),
                                                  .payload = push.payload};
    // The callback does not touch the sender: it holds copies, the queue and a weak pointer, and
    // posts the outcome. The lock in the posted task keeps only the pointer's holder alive, not
    // the sender, so the sender must not be destroyed on another thread while that task runs.
    providerpush::submitProviderPush(
        *loop_, std::move(providerRequest),
        [self = std::weak_ptr<ComposerSender*>(self_), &mainQueue = mainQueue_,
         providerUrl = options_.providerUrl, client,
         request = std::move(request)](providerpush::ProviderOutcome answer) {
            mainQueue.async([self, client, request, outcome = outcomeOf(providerUrl, answer)] {
                if (const auto alive = self.lock()) {
                    (*alive)->answered(client, request, outcome);
                }
            });
        });
    return;
}

void ComposerSender::answered(WebClientId client, const ComposerSendRequest& request,
                              const SendOutcome& outcome) {
    // A page that has gone was forgotten with its sends.
    if (const auto page = pages_.find(client); page != pages_.end()) {
        --page->second.sendsInFlight;
    }
    // Runs for a page that has gone as well, so that its accepted push still reaches the recent
    // list.
    finish(client, request, outcome);
}

void ComposerSender::finish(WebClientId client, const ComposerSendRequest& request,
                            const SendOutcome& outcome) {
    if (outcome.status) {
        // escaped() shows an empty text as "-": a 200 has no reason to show at all.
        const auto reason =
            outcome.reason.empty()
                ? std::string()
                : " " + logtext::escaped(outcome.reason, logtext::kShownMessageBytes);
        std::fprintf(stderr, "corvane: the page's push was answered %d%s\n", *outcome.status,
                     reason.c_str());
    } else {
        std::fprintf(stderr, "corvane: the page's push was not sent: %s\n",
                     logtext::escaped(outcome.problem, logtext::kShownMessageBytes).c_str());
    }
    // After a quiet moment the list goes out first, so that a page that has the answer has the
    // list that follows it; in a burst it follows within kShortestRecentInterval.
    if (outcome.status == 200 && request.push && recent_.add(*request.push)) {
        // Dropped before the broadcast is scheduled, because that may send at once and would
        // otherwise send the old list.
        recentMessage_.reset();
        scheduleRecentBroadcast();
    }
    shell_.send(client, toText(SentMessage{
                            .id = request.id, .fileName = request.fileName, .outcome = outcome}));
}

// With a broadcast at 10.00 s, a change at 10.10 sets a timer for 10.25 and one at 10.20 adds
// nothing; the timer sends the list as it is by then. A change at 10.50 or later goes out at once.
void ComposerSender::scheduleRecentBroadcast() {
    if (recentBroadcastScheduled_) {
        return;  // The latest list goes out then.
    }
    if (!lastRecentBroadcast_ ||
        mainQueue_.now() >= *lastRecentBroadcast_ + kShortestRecentInterval) {
        broadcastRecent();
        return;
    }
    recentBroadcastScheduled_ = true;
    mainQueue_.asyncAfter(*lastRecentBroadcast_ + kShortestRecentInterval,
                          [self = std::weak_ptr<ComposerSender*>(self_)] {
                              if (const auto alive = self.lock()) {
                                  (*alive)->recentBroadcastScheduled_ = false;
                                  (*alive)->broadcastRecent();
                              }
                          });
}

void ComposerSender::broadcastRecent() {
    lastRecentBroadcast_ = mainQueue_.now();
    for (auto& [client, page] : pages_) {
        sendRecent(client, page);
    }
}

// Built once per change and shared by all pages. Pages may keep the old text after recentMessage_
// is reset, as the string itself is never altered.
std::shared_ptr<const std::string> ComposerSender::recentMessage() {
    if (!recentMessage_) {
        recentMessage_ =
            std::make_shared<const std::string>(toText(RecentMessage{recent_.recent().entries()}));
    }
    return recentMessage_;
}

void ComposerSender::sendRecent(WebClientId client, Page& page) {
    // Compared by content, since a rebuilt message is a new object even when its text is the same.
    auto message = recentMessage();
    // A list that changed and changed back within one interval is no news.
    if (page.recentSent && *page.recentSent == *message) {
        return;
    }
    shell_.send(client, *message);
    page.recentSent = std::move(message);
}

}  // namespace corvane
