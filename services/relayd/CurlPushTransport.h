#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "curl/Loop.h"
#include "relayd/CurlTransportSettings.h"
#include "relayd/PushServiceProbe.h"
#include "relayd/PushTransport.h"

namespace corvane::relayd {

// Sends provider requests with the shared curl loop on a thread of its own, multiplexed over
// one HTTP/2 connection to the push service that stays open between requests. send() hands
// the request over and wakes the loop; completions run on the loop's thread.
class CurlPushTransport final : public PushTransport {
  public:
    explicit CurlPushTransport(CurlTransportSettings settings);
    ~CurlPushTransport() override;
    CurlPushTransport(const CurlPushTransport&) = delete;
    CurlPushTransport& operator=(const CurlPushTransport&) = delete;

    void send(ProviderRequest request, Completion completion) override;

    using ProbeCompletion = std::function<void(const PushServiceProbe&)>;
    // Whether the push service answers over relayd's connection (opened if there is none). A
    // result is reused for kProbeReuse and probes asked for meanwhile share the one under way,
    // so that frequent readiness checks cannot hammer the push service. The completion runs on
    // the loop's thread, or on the caller's when a recent result is at hand.
    static constexpr std::chrono::seconds kProbeReuse{5};
    void probe(ProbeCompletion completion);

    // Ends the loop; requests still under way, and any sent afterwards, fail with
    // ShuttingDown. Idempotent.
    void stop();

    // True when libcurl was built with HTTP/2, which the push service requires.
    static bool supportsHttp2();

  private:
    void onProbed(const PushServiceProbe& probe);

    const CurlTransportSettings settings_;
    // Declared before the loop, which may complete a probe while it stops.
    std::mutex probeMutex_;  // guards the three below, never held around a call out
    std::optional<std::pair<std::chrono::steady_clock::time_point, PushServiceProbe>> lastProbe_;
    std::vector<ProbeCompletion> probeWaiters_;
    bool probing_ = false;
    // None when libcurl could not be initialised: every request then fails with ShuttingDown.
    std::unique_ptr<curl::Loop> loop_;
};

}  // namespace corvane::relayd
