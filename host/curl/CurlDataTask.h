#pragma once

#include <atomic>
#include <memory>

#include "platform/URLSession.h"

namespace corvane {

class CurlTransferLoop;

// A data task of CurlURLSession: holds the request until resume() hands it to the client's
// thread.
class CurlDataTask final : public URLSessionDataTask {
  public:
    CurlDataTask(std::weak_ptr<CurlTransferLoop> loop, URLRequest request,
                 URLSession::CompletionHandler completionHandler);

    void resume() override;

  private:
    std::weak_ptr<CurlTransferLoop> loop_;
    URLRequest request_;
    URLSession::CompletionHandler completionHandler_;
    std::atomic<bool> resumed_{false};
};

}  // namespace corvane
