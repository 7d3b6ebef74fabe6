#include "host/curl/CurlDataTask.h"

namespace corvane {

CurlDataTask::CurlDataTask(std::weak_ptr<curl::Loop> loop, URLRequestTransferSettings settings,
                           URLRequest request, URLSession::CompletionHandler completionHandler)
    : loop_(std::move(loop)),
      settings_(std::move(settings)),
      request_(std::move(request)),
      completionHandler_(std::move(completionHandler)) {}

void CurlDataTask::resume() {
    if (resumed_.exchange(true)) {
        return;
    }
    auto transfer = makeURLRequestTransfer(std::move(request_), std::move(completionHandler_),
                                           std::move(settings_));
    if (const auto loop = loop_.lock()) {
        loop->submit(std::move(transfer));
    }
    // Otherwise the client is gone, so no thread of its own is left to answer on: the transfer
    // completes as cancelled here, as it is dropped.
}

}  // namespace corvane
