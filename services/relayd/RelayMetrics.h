#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "metrics/Registry.h"

namespace corvane::relayd {

// relayd's metrics (names under relayd_), counted by plain calls from the parts that see each
// event, and rendered for GET /metrics. Safe to call from any thread. Reasons come from the
// app's request or the push service's answer, so they are bounded (metrics::labelToken) and
// each family holds a bounded number of series.
class RelayMetrics {
  public:
    using Duration = std::chrono::steady_clock::duration;

    RelayMetrics();
    RelayMetrics(const RelayMetrics&) = delete;
    RelayMetrics& operator=(const RelayMetrics&) = delete;

    // The app's request got its answer: its status, the reason of a refusal (empty for a 200),
    // and the time from its header to the end of the answer.
    void requestAnswered(unsigned status, std::string_view reason, Duration duration);
    // A push went to the push service for an app's request (counted once, whatever the retries).
    void pushForwarded();
    // One provider request ended: the push service's status and reason, or status 0 and the
    // transport's failure as the reason when there was no answer; the round trip's time.
    void pushServiceAnswered(unsigned status, std::string_view reason, Duration duration);
    // A provider request is sent again; `why` is PushServiceFailure or ExpiredProviderToken.
    void retried(std::string_view why);
    void providerTokenRenewed();
    // An app's request refused by an abuse limit: "address" or "device".
    void limitRefused(std::string_view limit);
    void connectionOpened();
    void connectionClosed();
    // Connections closed at accept for a cap: "total" or "per_address".
    void connectionsRefused(std::string_view cap, std::uint64_t count);
    void limitsStoreDegraded(bool degraded);

    std::string render() const { return registry_.render(); }

  private:
    metrics::Registry registry_;
    metrics::Family<metrics::Counter>& requests_;
    metrics::Family<metrics::Histogram>& requestDuration_;
    metrics::Counter& pushesForwarded_;
    metrics::Family<metrics::Counter>& pushServiceAnswers_;
    metrics::Family<metrics::Histogram>& pushServiceDuration_;
    metrics::Family<metrics::Counter>& retries_;
    metrics::Counter& providerTokenRenewals_;
    metrics::Family<metrics::Counter>& limitRefusals_;
    metrics::Gauge& openConnections_;
    metrics::Family<metrics::Counter>& connectionsRefused_;
    metrics::Gauge& limitsStoreDegraded_;
};

}  // namespace corvane::relayd
