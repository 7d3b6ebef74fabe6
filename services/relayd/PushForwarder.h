#pragma once

#include <functional>
#include <memory>
#include <string>

#include "relayd/ProviderTokenCache.h"
#include "relayd/PushTransport.h"
#include "relayd/RelayAnswer.h"
#include "relayd/RelayMetrics.h"
#include "relayd/RelayRequest.h"

namespace corvane::relayd {

// Forwards a push and turns the push service's answer into relayd's answer:
// 2xx → 200 {"apnsId"}; 4xx → the same status and reason; a 5xx or no answer is retried once,
// then 502; 403 ExpiredProviderToken renews the token (when allowed) and is retried once;
// 403 InvalidProviderToken for a token of a signing key replaced since is retried once with
// the current key's token.
// Safe to use from any thread.
class PushForwarder {
  public:
    using Completion = std::function<void(RelayAnswer)>;

    // `metrics`, when given, counts the pushes, the push service's answers and the retries.
    PushForwarder(PushTransport& transport, ProviderTokenCache& tokens, std::string topic,
                  RelayMetrics* metrics = nullptr);

    // `completion` runs once, on the transport's thread or the caller's.
    void forward(Push push, Completion completion);

  private:
    struct Attempt;
    void send(std::shared_ptr<Attempt> attempt);
    void onAnswer(std::shared_ptr<Attempt> attempt, ProviderResponse response);

    PushTransport& transport_;
    ProviderTokenCache& tokens_;
    const std::string topic_;
    RelayMetrics* const metrics_;
};

}  // namespace corvane::relayd
