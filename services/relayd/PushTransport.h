#pragma once

#include <functional>
#include <optional>
#include <string>

#include "relayd/TransportError.h"

namespace corvane::relayd {

// One POST /3/device/<token> to the push service's provider API.
struct ProviderRequest {
    std::string deviceToken;
    std::string topic;
    std::string providerToken;
    std::string payload;
};

struct ProviderResponse {
    std::optional<TransportError> failure;  // set when there is no HTTP answer
    std::string failureDetail;              // the transport's own words, for the log
    unsigned status = 0;
    std::string apnsId;  // the apns-id header
    std::string reason;  // "reason" of the JSON body, when there is one
};

// Sends provider requests. Implementations are safe to call from any thread and call the
// completion exactly once, on a thread of their own choosing.
class PushTransport {
  public:
    using Completion = std::function<void(ProviderResponse)>;

    virtual ~PushTransport() = default;
    virtual void send(ProviderRequest request, Completion completion) = 0;
};

}  // namespace corvane::relayd
