#include "host/curl/CurlDataTask.h"

#include "host/curl/CurlTransferLoop.h"
#include "host/curl/TransferFailure.h"

namespace corvane {

CurlDataTask::CurlDataTask(std::weak_ptr<CurlTransferLoop> loop, URLRequest request,
                           URLSession::CompletionHandler completionHandler)
    : loop_(std::move(loop)),
      request_(std::move(request)),
      completionHandler_(std::move(completionHandler)) {}

void CurlDataTask::resume() {
    if (resumed_.exchange(true)) {
        return;
    }
    CurlTransferLoop::PendingTransfer pending{std::move(request_), std::move(completionHandler_)};
    if (const auto loop = loop_.lock()) {
        loop->submit(std::move(pending));
        return;
    }
    // The client is gone, so no thread of its own is left to answer on.
    CurlTransferLoop::cancel(pending);
}

}  // namespace corvane
