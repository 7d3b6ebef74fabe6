#include "relayd/CurlPushTransport.h"

#include <cstdio>
#include <exception>

namespace corvane::relayd {

namespace {

// The longest one wait lasts; curl shortens it for its own timers, and a new request or stop()
// wakes it at once. An idle relay then sleeps instead of coming round every second.
constexpr int longestIdleWaitMilliseconds = 60'000;
constexpr int longestRunningWaitMilliseconds = 1'000;

}  // namespace

CurlPushTransport::CurlPushTransport(CurlTransportSettings settings)
    : settings_(std::move(settings)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    if (multi_ != nullptr) {
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        // One connection to the push service, with every request multiplexed on it.
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
        thread_ = std::thread([this] { run(); });
    }
}

CurlPushTransport::~CurlPushTransport() {
    stop();
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
    curl_global_cleanup();
}

bool CurlPushTransport::supportsHttp2() {
    const auto* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && (info->features & CURL_VERSION_HTTP2) != 0;
}

void CurlPushTransport::send(ProviderRequest request, Completion completion) {
    auto transfer = std::make_unique<CurlTransfer>(request, settings_, std::move(completion));
    {
        const std::scoped_lock lock(mutex_);
        if (!stopping_ && multi_ != nullptr) {
            incoming_.push_back(std::move(transfer));
        }
    }
    if (transfer) {
        transfer->fail(TransportError::ShuttingDown);
        return;
    }
    curl_multi_wakeup(multi_);
}

void CurlPushTransport::stop() {
    {
        const std::scoped_lock lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    if (thread_.joinable()) {
        curl_multi_wakeup(multi_);
        thread_.join();
    }
}

void CurlPushTransport::run() {
    try {
        for (;;) {
            {
                const std::scoped_lock lock(mutex_);
                if (stopping_) {
                    break;
                }
            }
            startQueued();
            int running = 0;
            curl_multi_perform(multi_, &running);
            finishDone();
            curl_multi_poll(
                multi_, nullptr, 0,
                active_.empty() ? longestIdleWaitMilliseconds : longestRunningWaitMilliseconds,
                nullptr);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "relayd: push service loop stopped: %s\n", error.what());
        const std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    failAll();
}

void CurlPushTransport::startQueued() {
    std::deque<std::unique_ptr<CurlTransfer>> queued;
    {
        const std::scoped_lock lock(mutex_);
        queued.swap(incoming_);
    }
    for (auto& transfer : queued) {
        CURL* handle = transfer->handle();
        if (handle == nullptr) {
            transfer->fail(TransportError::Other, "could not set the request up");
            continue;
        }
        if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
            transfer->fail(TransportError::Other, "could not start the request");
            continue;
        }
        active_.emplace(handle, std::move(transfer));
    }
}

void CurlPushTransport::finishDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* handle = message->easy_handle;
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(multi_, handle);
        const auto found = active_.find(handle);
        if (found == active_.end()) {
            continue;
        }
        auto transfer = std::move(found->second);
        active_.erase(found);
        transfer->finish(result);
    }
}

void CurlPushTransport::failAll() {
    for (auto& [handle, transfer] : active_) {
        curl_multi_remove_handle(multi_, handle);
        transfer->fail(TransportError::ShuttingDown);
    }
    active_.clear();
    std::deque<std::unique_ptr<CurlTransfer>> queued;
    {
        const std::scoped_lock lock(mutex_);
        queued.swap(incoming_);
    }
    for (auto& transfer : queued) {
        transfer->fail(TransportError::ShuttingDown);
    }
}

}  // namespace corvane::relayd
