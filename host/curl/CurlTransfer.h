#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>

#include "host/curl/TransferFailure.h"
#include "platform/URLSession.h"

namespace corvane {

class ExtraTrustAnchor;

// One request on the client's thread: owns its easy handle, header list, body and the bytes
// received, and calls its completion handler exactly once: with the outcome, or with a
// cancellation error when it is destroyed before it finished.
class CurlTransfer {
  public:
    struct Settings {
        const ExtraTrustAnchor* extraTrustAnchor = nullptr;
        std::optional<std::chrono::milliseconds> idleTimeoutCap;
    };

    CurlTransfer(URLRequest request, URLSession::CompletionHandler completionHandler);
    ~CurlTransfer();

    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sets the easy handle up for the request; a failure when the request cannot be sent.
    std::optional<TransferFailure> prepare(const Settings& settings);
    CURL* handle() const { return easy_.get(); }

    // Completes with the response and body, or with the error that `result` stands for.
    void finish(CURLcode result);
    void fail(TransferFailure failure);

  private:
    struct EasyCleanup {
        void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
    };
    struct HeaderListCleanup {
        void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
    };

    std::optional<TransferFailure> prepareMethodAndBody();
    std::optional<TransferFailure> prepareHeaderFields();
    void prepareTimeouts(const Settings& settings);
    std::optional<TransferFailure> prepareTransportSecurity(const Settings& settings);
    std::shared_ptr<const URLResponse> response() const;
    void complete(std::optional<Data> body, std::shared_ptr<const URLResponse> response,
                  std::optional<NSError> error) noexcept;

    static std::size_t receiveBody(char* bytes, std::size_t size, std::size_t count,
                                   void* transfer) noexcept;
    static std::size_t receiveHeaderLine(char* bytes, std::size_t size, std::size_t count,
                                         void* transfer) noexcept;
    static int checkIdleness(void* transfer, curl_off_t downloadTotal, curl_off_t downloaded,
                             curl_off_t uploadTotal, curl_off_t uploaded) noexcept;
    static CURLcode addExtraTrustAnchor(CURL* easy, void* sslContext, void* anchor) noexcept;

    URLRequest request_;
    URLSession::CompletionHandler completionHandler_;
    // The header list outlives the easy handle that points at it.
    std::unique_ptr<curl_slist, HeaderListCleanup> headerList_;
    std::unique_ptr<CURL, EasyCleanup> easy_;
    Data received_;

    using Clock = std::chrono::steady_clock;
    Clock::duration idleTimeout_{};
    Clock::time_point lastActivity_{};
    curl_off_t uploaded_ = 0;
    bool idleTimedOut_ = false;
};

}  // namespace corvane
