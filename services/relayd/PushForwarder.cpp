/*
 * Sends a push through the transport and decides from the answer whether to send it again or to
 * finish. One shared Attempt carries the push, the caller's completion and the retry flags from
 * forward() through send() to onAnswer(), which either calls send() again with the same Attempt or
 * builds a RelayAnswer for the completion.
 */
#include "relayd/PushForwarder.h"

#include <chrono>

namespace corvane::relayd {

struct PushForwarder::Attempt {
    Push push;
    Completion completion;
    std::string providerToken;
    std::uint64_t providerTokenSigner = 0;
    // The three flags are independent, so a 503, an expired token and a replaced key can cost one
    // retry each: at most four sends for one push.
    bool retriedFailure = false;
    bool retriedExpiredToken = false;
    bool retriedReplacedKey = false;
    std::chrono::steady_clock::time_point sent;
};

PushForwarder::PushForwarder(PushTransport& transport, ProviderTokenCache& tokens,
                             std::string topic, RelayMetrics* metrics)
    : transport_(transport), tokens_(tokens), topic_(std::move(topic)), metrics_(metrics) {}

void PushForwarder::forward(Push push, Completion completion) {
    if (metrics_) {
        metrics_->pushForwarded();
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->push = std::move(push);
    attempt->completion = std::move(completion);
    send(std::move(attempt));
}

void PushForwarder::send(std::shared_ptr<Attempt> attempt) {
    // Asked for on every send, so that a retry goes out with the token current by then. Its text
    // and signer stay in the Attempt to tell onAnswer() which token was refused.
    auto token = tokens_.currentToken();
    attempt->providerToken = std::move(token.text);
    attempt->providerTokenSigner = token.signer;
    // Copies the push's fields instead of moving them, since a retry builds its request from the
    // same Attempt.
    ProviderRequest request{attempt->push.deviceToken, topic_, attempt->providerToken,
                            attempt->push.payload};
    attempt->sent = std::chrono::steady_clock::now();
    // The callback holds a plain `this`, so the forwarder must outlive its requests in flight.
    transport_.send(std::move(request), [this, attempt](ProviderResponse response) {
        // This runs on the transport's thread: nothing may escape.
        try {
            // onAnswer() gets its own shared_ptr and may move it away; the captured one still
            // reaches the completion in the handler below.
            onAnswer(attempt, std::move(response));
        } catch (...) {
            try {
                attempt->completion(RelayAnswer::refused(502, "RelayFailure"));
            } catch (...) {
                // Out of memory twice over: nothing more can be done for this request.
            }
        }
    });
}

void PushForwarder::onAnswer(std::shared_ptr<Attempt> attempt, ProviderResponse response) {
    if (metrics_) {
        metrics_->pushServiceAnswered(
            response.status,
            response.failure ? nameOf(*response.failure) : std::string_view(response.reason),
            std::chrono::steady_clock::now() - attempt->sent);
    }
    const bool failed = response.failure.has_value() || response.status >= 500;
    if (failed && !attempt->retriedFailure) {
        attempt->retriedFailure = true;
        if (metrics_) {
            metrics_->retried("PushServiceFailure");
        }
        send(std::move(attempt));
        return;
    }
    // The flag is tested before renewAfterExpiry(), so a push that has used this retry does not
    // ask for another renewal.
    if (response.status == 403 && response.reason == "ExpiredProviderToken" &&
        !attempt->retriedExpiredToken && tokens_.renewAfterExpiry(attempt->providerToken)) {
        attempt->retriedExpiredToken = true;
        if (metrics_) {
            metrics_->retried("ExpiredProviderToken");
        }
        send(std::move(attempt));
        return;
    }
    // Sent with the key the operator has since replaced, perhaps because the push service no
    // longer takes it: the current key decides.
    if (response.status == 403 && response.reason == "InvalidProviderToken" &&
        !attempt->retriedReplacedKey && attempt->providerTokenSigner != tokens_.currentSigner()) {
        attempt->retriedReplacedKey = true;
        send(std::move(attempt));
        return;
    }

    RelayAnswer answer;
    if (response.failure) {
        answer = RelayAnswer::refused(502, "PushServiceUnreachable");
        answer.logNote = std::string(describe(*response.failure));
        if (!response.failureDetail.empty()) {
            answer.logNote += " (" + response.failureDetail + ")";
        }
    } else if (response.status >= 500) {
        // A second 503 with reason "ServiceUnavailable" becomes a 502 with that reason; the 503
        // itself is kept only in the log note.
        answer = RelayAnswer::refused(
            502, response.reason.empty() ? "PushServiceError" : response.reason);
        answer.logNote = "push service answered " + std::to_string(response.status);
    } else if (response.status >= 200 && response.status < 300) {
        answer = RelayAnswer::delivered(std::move(response.apnsId));
    } else if (response.status >= 400) {
        answer = RelayAnswer::refused(
            response.status, response.reason.empty() ? "PushServiceRefused" : response.reason);
        // The body is already built by now, so the id is set on the answer without appearing in
        // its JSON.
        answer.apnsId = std::move(response.apnsId);
    } else {
        answer = RelayAnswer::refused(502, "UnexpectedPushServiceAnswer");
        answer.logNote = "push service answered " + std::to_string(response.status);
    }
    attempt->completion(std::move(answer));
}

}  // namespace corvane::relayd
