#include "host/curl/CurlURLSession.h"

#include "host/curl/CurlDataTask.h"
#include "host/curl/CurlTransferLoop.h"

namespace corvane {

CurlURLSession::CurlURLSession() : CurlURLSession(Options{}) {}

CurlURLSession::CurlURLSession(Options options)
    : loop_(std::make_shared<CurlTransferLoop>(std::move(options.extraTrustAnchorFile),
                                               options.idleTimeoutCap)) {}

CurlURLSession::~CurlURLSession() {
    loop_->stop();
}

std::shared_ptr<URLSessionDataTask> CurlURLSession::dataTask(URLRequest request,
                                                             CompletionHandler completionHandler) {
    return std::make_shared<CurlDataTask>(loop_, std::move(request), std::move(completionHandler));
}

}  // namespace corvane
