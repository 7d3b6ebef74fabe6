/*
 * Builds the readiness check, which tests the signing key first and asks the push service only
 * when a token could be made.
 */
#include "relayd/RelayReadiness.h"

namespace corvane::relayd {

AdminServer::ReadinessCheck relayReadiness(Http2PushTransport& transport,
                                           ProviderTokenCache& tokens, std::string pushServiceUrl) {
    return [&transport, &tokens,
            pushServiceUrl = std::move(pushServiceUrl)](std::function<void(Readiness)> answer) {
        if (tokens.current().empty()) {
            answer({false, "SigningKeyUnusable", "the provider signing key cannot sign"});
            return;
        }
        // The answer callback moves into the probe's callback, which may run after this function
        // has returned. The URL is copied, as the check can be called again.
        transport.probe(
            [answer = std::move(answer), pushServiceUrl](const PushServiceProbe& probe) {
                answer(probe.usable
                           ? Readiness{true, {}, {}}
                           : Readiness{false, "PushServiceUnreachable",
                                       "push service " + pushServiceUrl + ": " + probe.problem});
            });
    };
}

}  // namespace corvane::relayd
