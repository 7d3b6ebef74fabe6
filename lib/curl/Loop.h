#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "curl/Transfer.h"
#include "expected/Expected.h"

namespace corvane::curl {

// A thread of its own with one curl multi handle (and so one connection cache) that runs every
// transfer handed to it. Other threads only hand transfers over; the multi handle and the
// running transfers are touched by the loop's thread alone, and completions run there.
class Loop {
  public:
    // How the multi handle shares connections; each caller sets these in one place, next to
    // the options of its transfers.
    struct Settings {
        // Said in the loop's log line when an iteration fails, such as "corvane: the HTTP client".
        std::string name;
        // Idle connections kept open (CURLMOPT_MAXCONNECTS); curl's own sizing when unset.
        std::optional<long> maximumIdleConnections;
        // At most this many connections to one host (CURLMOPT_MAX_HOST_CONNECTIONS); no limit
        // when unset.
        std::optional<long> maximumConnectionsPerHost;
        // HTTP/2 requests to one host share a connection (CURLMOPT_PIPELINING).
        bool multiplexHttp2 = false;
        // The longest wait while transfers run, so that their progress callbacks come round.
        std::chrono::milliseconds longestRunningWait{1'000};
    };

    // Starts the thread; a failure when libcurl cannot be initialised.
    static Expected<std::unique_ptr<Loop>> start(Settings settings);
    // Stops the loop. Must not run on the loop's thread (inside a completion).
    ~Loop();

    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Hands a transfer to the thread and wakes it. After stop() the transfer is dropped at
    // once, so that it completes as cancelled on the calling thread.
    void submit(std::unique_ptr<Transfer> transfer);

    // Wakes and joins the thread; transfers still waiting or running complete as cancelled.
    // Later calls do nothing.
    void stop();

  private:
    struct MultiCleanup {
        void operator()(void* multi) const noexcept;
    };

    // Keeps libcurl's global state alive for as long as the loop.
    struct GlobalInit {
        GlobalInit();
        ~GlobalInit();
        GlobalInit(const GlobalInit&) = delete;
        GlobalInit& operator=(const GlobalInit&) = delete;
        bool succeeded = false;
    };

    explicit Loop(Settings settings);
    void run() noexcept;
    void startHandedOver(std::vector<std::unique_ptr<Transfer>> handedOver);
    void finishDone();
    void cancelAll() noexcept;

    const Settings settings_;
    GlobalInit globalInit_;
    std::unique_ptr<void, MultiCleanup> multi_;

    std::mutex mutex_;  // Never held around a curl call other than the wake-up.
    std::vector<std::unique_ptr<Transfer>> handedOver_;  // Guarded by mutex_.
    bool stopping_ = false;                              // Guarded by mutex_.

    std::unordered_map<void*, std::unique_ptr<Transfer>> running_;  // The loop's thread only.
    std::once_flag stopOnce_;
    std::thread thread_;
};

}  // namespace corvane::curl
