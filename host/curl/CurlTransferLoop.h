#pragma once

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/curl/CurlTransfer.h"
#include "host/curl/ExtraTrustAnchor.h"
#include "platform/URLSession.h"

namespace corvane {

// The client's own thread: one curl multi handle (and so one connection cache) that runs
// every transfer. Other threads only hand requests over; the multi handle and the transfers
// are touched by this thread alone.
class CurlTransferLoop {
  public:
    struct PendingTransfer {
        URLRequest request;
        URLSession::CompletionHandler completionHandler;
    };

    CurlTransferLoop(std::optional<std::filesystem::path> extraTrustAnchorFile,
                     std::optional<std::chrono::milliseconds> idleTimeoutCap);
    ~CurlTransferLoop();

    CurlTransferLoop(const CurlTransferLoop&) = delete;
    CurlTransferLoop& operator=(const CurlTransferLoop&) = delete;

    // Hands a request to the thread and wakes it; after stop() the request is cancelled at
    // once, on the calling thread.
    void submit(PendingTransfer pending);

    // Wakes and joins the thread; transfers still pending or running complete with a
    // cancellation error. Later calls do nothing.
    void stop();

    // Completes a request that never reached the thread with a cancellation error.
    static void cancel(PendingTransfer& pending) noexcept;

  private:
    struct MultiCleanup {
        void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
    };

    void run() noexcept;
    void startHandedOver(std::vector<PendingTransfer> handedOver);
    void finishDone();
    void cancelAll() noexcept;

    // Keeps libcurl's global state alive for as long as the loop.
    struct GlobalInit {
        GlobalInit();
        ~GlobalInit();
        GlobalInit(const GlobalInit&) = delete;
        GlobalInit& operator=(const GlobalInit&) = delete;
    } globalInit_;

    std::optional<ExtraTrustAnchor> extraTrustAnchor_;
    CurlTransfer::Settings settings_;
    std::unique_ptr<CURLM, MultiCleanup> multi_;

    std::mutex mutex_;
    std::vector<PendingTransfer> handedOver_;  // Guarded by mutex_.
    bool stopping_ = false;                    // Guarded by mutex_.

    std::unordered_map<CURL*, std::unique_ptr<CurlTransfer>> running_;  // This thread only.
    std::once_flag stopOnce_;
    std::thread thread_;
};

}  // namespace corvane
