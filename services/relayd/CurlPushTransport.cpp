#include "relayd/CurlPushTransport.h"

#include <curl/curl.h>

#include <chrono>

#include "relayd/ProviderTransfer.h"

namespace corvane::relayd {

namespace {

std::unique_ptr<curl::Loop> startLoop() {
    auto loop = curl::Loop::start({.name = "relayd",
                                   .maximumIdleConnections = std::nullopt,
                                   // One connection to the push service, with every request
                                   // multiplexed on it.
                                   .maximumConnectionsPerHost = 1L,
                                   .multiplexHttp2 = true,
                                   .longestRunningWait = std::chrono::milliseconds(1'000)});
    return loop ? std::move(*loop) : nullptr;
}

}  // namespace

CurlPushTransport::CurlPushTransport(CurlTransportSettings settings)
    : settings_(std::move(settings)), loop_(startLoop()) {}

CurlPushTransport::~CurlPushTransport() {
    stop();
}

bool CurlPushTransport::supportsHttp2() {
    const auto* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && (info->features & CURL_VERSION_HTTP2) != 0;
}

void CurlPushTransport::send(ProviderRequest request, Completion completion) {
    auto transfer = makeProviderTransfer(std::move(request), settings_, std::move(completion));
    if (loop_) {
        loop_->submit(std::move(transfer));
    }
    // Otherwise the transfer fails with ShuttingDown here, as it is dropped.
}

void CurlPushTransport::probe(ProbeCompletion completion) {
    std::optional<PushServiceProbe> recent;
    {
        const std::scoped_lock lock(probeMutex_);
        if (lastProbe_ && std::chrono::steady_clock::now() - lastProbe_->first < kProbeReuse) {
            recent = lastProbe_->second;
        } else {
            probeWaiters_.push_back(std::move(completion));
            if (probing_) {
                return;
            }
            probing_ = true;
        }
    }
    if (recent) {
        completion(*recent);
        return;
    }
    if (!loop_) {
        onProbed({false, "relayd is shutting down"});
        return;
    }
    // After stop() the transfer is dropped and completes here as cancelled.
    loop_->submit(
        makeProbeTransfer(settings_, [this](PushServiceProbe result) { onProbed(result); }));
}

void CurlPushTransport::onProbed(const PushServiceProbe& probe) {
    std::vector<ProbeCompletion> waiters;
    {
        const std::scoped_lock lock(probeMutex_);
        lastProbe_.emplace(std::chrono::steady_clock::now(), probe);
        probing_ = false;
        waiters.swap(probeWaiters_);
    }
    for (const auto& waiter : waiters) {
        // This may run on the loop's thread: nothing may escape.
        try {
            waiter(probe);
        } catch (...) {
            // Out of memory: that readiness check goes unanswered and its connection times out.
        }
    }
}

void CurlPushTransport::stop() {
    if (loop_) {
        loop_->stop();
    }
}

}  // namespace corvane::relayd
