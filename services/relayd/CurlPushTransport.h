#pragma once

#include <memory>

#include "curl/Loop.h"
#include "relayd/CurlTransportSettings.h"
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

    // Ends the loop; requests still under way, and any sent afterwards, fail with
    // ShuttingDown. Idempotent.
    void stop();

    // True when libcurl was built with HTTP/2, which the push service requires.
    static bool supportsHttp2();

  private:
    const CurlTransportSettings settings_;
    // None when libcurl could not be initialised: every request then fails with ShuttingDown.
    std::unique_ptr<curl::Loop> loop_;
};

}  // namespace corvane::relayd
