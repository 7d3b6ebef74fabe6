#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/curl/URLRequestTransfer.h"
#include "platform/URLSession.h"

namespace corvane::curl {
class Loop;
}

namespace corvane {

// The simulated phone's HTTP client: libcurl on a background thread of its own, one
// connection cache for all requests, TLS always verified against the system's trust store
// (plus, optionally, one extra authority such as the local CA of the simulated services).
// The host installs one for the process: Installed<URLSession>::Scope.
class CurlURLSession final : public URLSession {
  public:
    struct Options {
        // A PEM file of certificate authorities trusted on top of the system's store.
        std::optional<std::filesystem::path> extraTrustAnchorFile{};
        // Lowers every request's idle timeout to this, so that tests see time-outs quickly.
        std::optional<std::chrono::milliseconds> idleTimeoutCap{};
    };

    // Starts the client's thread. Throws std::runtime_error when the extra trust anchor file
    // cannot be read or libcurl cannot be initialised.
    CurlURLSession();
    explicit CurlURLSession(Options options);
    // Stops the thread; a transfer still running completes with a cancellation error. Must not
    // run inside a completion handler.
    ~CurlURLSession() override;

    CurlURLSession(const CurlURLSession&) = delete;
    CurlURLSession& operator=(const CurlURLSession&) = delete;

    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                                 CompletionHandler completionHandler) override;

  private:
    URLRequestTransferSettings transferSettings_;
    std::shared_ptr<curl::Loop> loop_;
};

}  // namespace corvane
