#pragma once

#include <atomic>
#include <memory>

#include "curl/Loop.h"
#include "host/curl/URLRequestTransfer.h"
#include "platform/URLSession.h"

namespace corvane {

// A data task of CurlURLSession: holds the request until resume() hands it to the client's
// thread.
class CurlDataTask final : public URLSessionDataTask {
  public:
    CurlDataTask(std::weak_ptr<curl::Loop> loop, URLRequestTransferSettings settings,
                 URLRequest request, URLSession::CompletionHandler completionHandler);

    void resume() override;

  private:
    std::weak_ptr<curl::Loop> loop_;
    URLRequestTransferSettings settings_;
    URLRequest request_;
    URLSession::CompletionHandler completionHandler_;
    std::atomic<bool> resumed_{false};
};

}  // namespace corvane
