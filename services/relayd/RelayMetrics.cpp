/*
 * Turns the events of a running relay into counters, gauges and histograms held in one registry.
 * The constructor registers every family and keeps references into that registry; the methods then
 * only pick a series and change it, and rendering reads the same registry. Texts that can come
 * from outside pass through labelToken first, and statuses through statusLabel, so odd input
 * cannot make up label values at will.
 */
#include "relayd/RelayMetrics.h"

#include "metrics/LabelToken.h"

namespace corvane::relayd {

namespace {

using metrics::labelToken;

// From a fast loopback answer to the 30 s the push service's round trip may take.
const std::vector<double> kSecondsBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                         0.25,  0.5,    1,     2.5,  5,     10,   30};
// Status and reason pairs are few in practice; past this, new ones fold into "other".
constexpr std::size_t kMaxAnswerSeries = 100;

// The double representation keeps fractions: 2.5 ms becomes 0.0025. Whole seconds would turn
// nearly every loopback answer into 0.
double seconds(RelayMetrics::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Gives at most 502 different values: "0", "100" to "599", and "other". So 404 stays "404", while
// 99 and 600 both become "other".
std::string statusLabel(unsigned status) {
    // A status of three digits, or 0 for "no answer"; anything else is not HTTP.
    return status == 0 || (status >= 100 && status <= 599) ? std::to_string(status) : "other";
}

}  // namespace

// registry_ is declared first in the class and so is built before the references that are bound to
// its families. Where a family without labels is kept as only(), its single series is looked up
// once here and later calls go straight to it.
RelayMetrics::RelayMetrics()
    : requests_(registry_.counter("relayd_requests_total",
                                  "Requests of the app answered, by status and reason.",
                                  {"status", "reason"}, kMaxAnswerSeries)),
      requestDuration_(registry_.histogram("relayd_request_duration_seconds",
                                           "Time from a request's header to the end of its answer.",
                                           kSecondsBounds)),
      pushesForwarded_(registry_
                           .counter("relayd_pushes_forwarded_total",
                                    "Pushes sent to the push service for the app's requests.")
                           .only()),
      pushServiceAnswers_(registry_.counter(
          "relayd_push_service_responses_total",
          "Provider requests ended, by the push service's status and reason (status 0: no "
          "answer, the reason says why).",
          {"status", "reason"}, kMaxAnswerSeries)),
      pushServiceDuration_(registry_.histogram("relayd_push_service_duration_seconds",
                                               "Round trip of one provider request.",
                                               kSecondsBounds)),
      retries_(registry_.counter("relayd_retries_total", "Provider requests sent again, by why.",
                                 {"why"})),
      providerTokenRenewals_(
          registry_.counter("relayd_provider_token_renewals_total", "Provider tokens signed.")
              .only()),
      limitRefusals_(registry_.counter("relayd_limit_refusals_total",
                                       "Requests refused by an abuse limit, by limit.", {"limit"})),
      openConnections_(
          registry_.gauge("relayd_open_connections", "HTTPS connections open now.").only()),
      connectionsRefused_(registry_.counter("relayd_connections_refused_total",
                                            "Connections closed at accept, by the cap reached.",
                                            {"cap"})),
      limitsStoreDegraded_(registry_
                               .gauge("relayd_limits_store_degraded",
                                      "1 while the limit store cannot be reached, else 0.")
                               .only()) {}

// Label values are given in the order the family was registered with, status and then reason. The
// histogram has no labels, so refused and delivered requests share one distribution.
void RelayMetrics::requestAnswered(unsigned status, std::string_view reason, Duration duration) {
    requests_.with({statusLabel(status), labelToken(reason)}).increment();
    requestDuration_.only().observe(seconds(duration));
}

void RelayMetrics::pushForwarded() {
    pushesForwarded_.increment();
}

// The time is recorded whatever the outcome, so a request that ended with status 0 counts in the
// histogram too.
void RelayMetrics::pushServiceAnswered(unsigned status, std::string_view reason,
                                       Duration duration) {
    pushServiceAnswers_.with({statusLabel(status), labelToken(reason)}).increment();
    pushServiceDuration_.only().observe(seconds(duration));
}

// Only the reason is a label here; the result of the repeated request is not part of this count.
void RelayMetrics::retried(std::string_view why) {
    retries_.with({labelToken(why)}).increment();
}

void RelayMetrics::providerTokenRenewed() {
    providerTokenRenewals_.increment();
}

void RelayMetrics::limitRefused(std::string_view limit) {
    limitRefusals_.with({labelToken(limit)}).increment();
}

// Each call needs one matching connectionClosed(). The gauge moves by one and is never recomputed,
// so a missed close would leave it too high until the process ends.
void RelayMetrics::connectionOpened() {
    openConnections_.add(1);
}

void RelayMetrics::connectionClosed() {
    openConnections_.add(-1);
}

// A count lets the caller report several closed connections in one call.
void RelayMetrics::connectionsRefused(std::string_view cap, std::uint64_t count) {
    // "per_address" has an underscore, which labelToken would fold; the caller's names are fixed.
    connectionsRefused_.with({std::string(cap)}).increment(count);
}

// Sets the value instead of adding to it, so reporting the same state twice changes nothing.
void RelayMetrics::limitsStoreDegraded(bool degraded) {
    limitsStoreDegraded_.set(degraded ? 1 : 0);
}

}  // namespace corvane::relayd
