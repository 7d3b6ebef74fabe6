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

void CurlPushTransport::stop() {
    if (loop_) {
        loop_->stop();
    }
}

}  // namespace corvane::relayd
