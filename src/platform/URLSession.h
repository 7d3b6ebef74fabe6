#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/Foundation.h"
#include "platform/Installed.h"
#include "platform/URLRequest.h"
#include "platform/URLResponse.h"
#include "platform/URLSessionDataTask.h"

namespace corvane {

// The platform's HTTP client. The process-wide one is installed by the host (or a test) and
// fetched afresh through shared() for each use.
class URLSession {
  public:
    // Called exactly once per resumed task, on the client's own thread: with the body and the
    // response when the transfer finished, or with an error (and neither of the others) when
    // it failed, timed out or was cancelled.
    using CompletionHandler =
        std::function<void(std::optional<Data> body, std::shared_ptr<const URLResponse> response,
                           std::optional<NSError> error)>;

    static URLSession& shared() { return Installed<URLSession>::get(); }

    virtual ~URLSession() = default;

    virtual std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                                         CompletionHandler completionHandler) = 0;
};

}  // namespace corvane
