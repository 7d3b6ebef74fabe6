#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>

#include "relayd/CurlTransfer.h"
#include "relayd/CurlTransportSettings.h"
#include "relayd/PushTransport.h"

namespace corvane::relayd {

// Sends provider requests with libcurl's multi interface on a thread of its own, multiplexed
// over one HTTP/2 connection to the push service that stays open between requests.
// send() hands the request over through a short queue and wakes the loop; completions run on
// the loop's thread.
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
    void run();
    void startQueued();
    void finishDone();
    void failAll();

    const CurlTransportSettings settings_;
    CURLM* multi_ = nullptr;

    std::mutex mutex_;  // guards incoming_ and stopping_ only, never held around curl calls
    std::deque<std::unique_ptr<CurlTransfer>> incoming_;
    bool stopping_ = false;

    // Loop thread only.
    std::unordered_map<CURL*, std::unique_ptr<CurlTransfer>> active_;

    std::thread thread_;
};

}  // namespace corvane::relayd
