#include "host/curl/CurlURLSession.h"

#include <stdexcept>

#include "host/curl/CurlDataTask.h"

namespace corvane {

namespace {

// Idle connections kept open: curl otherwise sizes its connection cache by the transfers
// running at the moment, and closes idle connections as the last transfers of a burst finish.
constexpr long maximumIdleConnections = 16;
// While transfers run, the loop comes round often enough for their idle timeouts to fire in
// time.
constexpr std::chrono::milliseconds longestRunningWait{250};

std::shared_ptr<const tls::TrustAnchors> loadTrustAnchors(
    const std::optional<std::filesystem::path>& file) {
    if (!file) {
        return nullptr;
    }
    auto anchors = tls::TrustAnchors::fromPemFile(*file);
    if (!anchors) {
        switch (anchors.error()) {
            case tls::TrustAnchors::LoadError::cannotRead:
                throw std::runtime_error("cannot read the trust anchor file " + file->string());
            case tls::TrustAnchors::LoadError::noCertificate:
                break;
        }
        throw std::runtime_error("the trust anchor file " + file->string() +
                                 " holds no PEM certificate");
    }
    return std::make_shared<const tls::TrustAnchors>(std::move(*anchors));
}

std::shared_ptr<curl::Loop> startLoop() {
    auto loop = curl::Loop::start({.name = "corvane: the HTTP client",
                                   .maximumIdleConnections = maximumIdleConnections,
                                   .maximumConnectionsPerHost = std::nullopt,
                                   .multiplexHttp2 = false,
                                   .longestRunningWait = longestRunningWait});
    if (!loop) {
        throw std::runtime_error(loop.error().message);
    }
    return std::move(*loop);
}

}  // namespace

CurlURLSession::CurlURLSession() : CurlURLSession(Options{}) {}

CurlURLSession::CurlURLSession(Options options)
    : transferSettings_{.trustAnchors = loadTrustAnchors(options.extraTrustAnchorFile),
                        .idleTimeoutCap = options.idleTimeoutCap},
      loop_(startLoop()) {}

CurlURLSession::~CurlURLSession() {
    loop_->stop();
}

std::shared_ptr<URLSessionDataTask> CurlURLSession::dataTask(URLRequest request,
                                                             CompletionHandler completionHandler) {
    return std::make_shared<CurlDataTask>(loop_, transferSettings_, std::move(request),
                                          std::move(completionHandler));
}

}  // namespace corvane
