#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

#include "relayd/CurlTransportSettings.h"
#include "relayd/PushTransport.h"

namespace corvane::relayd {

// One provider request as a libcurl easy handle: owns the handle, its header list and what
// the answer brings, and calls the completion once.
class CurlTransfer {
  public:
    // Any failure to set the handle up is reported through `completion` by finish/fail.
    CurlTransfer(const ProviderRequest& request, const CurlTransportSettings& settings,
                 PushTransport::Completion completion);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Null when the handle could not be set up; then call fail().
    CURL* handle() const { return ready_ ? easy_ : nullptr; }

    // The transfer ended with `result`; calls the completion.
    void finish(CURLcode result);
    void fail(TransportError error, std::string detail = {});

  private:
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    void complete(ProviderResponse response);

    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    bool ready_ = false;
    std::string payload_;
    std::string body_;
    std::string apnsId_;
    char errorText_[CURL_ERROR_SIZE] = {};
    PushTransport::Completion completion_;
};

}  // namespace corvane::relayd
