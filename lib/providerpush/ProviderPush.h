#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "curl/Failure.h"
#include "expected/Expected.h"

namespace corvane::tls {
class TrustAnchors;
}

namespace corvane::curl {
class Loop;
}

namespace corvane::providerpush {

// One push to the provider API, as its headers and body go on the wire.
struct ProviderRequest {
    std::string pushServiceUrl;  // scheme, host and port
    std::shared_ptr<const tls::TrustAnchors> trustAnchors;
    std::string providerToken;
    std::string deviceToken;
    std::string topic;
    std::string pushType;
    std::optional<std::string> priority;
    std::optional<std::string> collapseId;
    std::optional<std::string> expiration;
    std::string payload;
};

// What the push service answered.
struct ProviderAnswer {
    int status = 0;
    std::string apnsId;
    std::string reason;  // of a refusal's {"reason":...}; empty when there is none
};

using ProviderOutcome = Expected<ProviderAnswer, curl::Failure>;

// Sends the push over HTTP/2 with verified TLS on `loop`, and calls `done` on the loop's thread
// with the answer (at most a minute later), or the failure when no answer came (`cancelled`
// when the loop stops first).
void submitProviderPush(curl::Loop& loop, ProviderRequest request,
                        std::function<void(ProviderOutcome)> done);

// Sends the push over HTTP/2 with verified TLS and waits for the answer (at most a minute);
// the failure when no answer came. Blocks: a program with an event loop calls it from a
// worker thread. `loopName` names the sender in the HTTP client's log lines.
ProviderOutcome sendProviderPush(const ProviderRequest& request, std::string loopName);

}  // namespace corvane::providerpush
