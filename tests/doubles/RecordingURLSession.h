#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/URLSession.h"

namespace corvane::testing {

// An HTTP client that records each request when its task is resumed and never answers.
class RecordingURLSession final : public URLSession {
  public:
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                                 CompletionHandler completionHandler) override;

    std::vector<URLRequest> sent;

    // A member of a sent request's JSON body; empty when absent.
    static std::string bodyMember(const URLRequest& request, const char* name);
};

}  // namespace corvane::testing
