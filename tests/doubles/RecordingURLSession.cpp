/*
 * Hands out tasks that add their request to the session's list when resumed, so a request that was
 * created but not started doesn't appear as sent. The completion handler is dropped.
 */
#include "RecordingURLSession.h"

#include <nlohmann/json.hpp>

namespace corvane::testing {

namespace {

class RecordingTask final : public URLSessionDataTask {
  public:
    RecordingTask(RecordingURLSession& session, URLRequest request)
        : session_(session), request_(std::move(request)) {}
    void resume() override {
        // A second resume must not record the request twice.
        if (!resumed_) {
            resumed_ = true;
            session_.sent.push_back(request_);
        }
    }

  private:
    // The task refers to its session, which must outlive it.
    RecordingURLSession& session_;
    URLRequest request_;
    bool resumed_ = false;
};

}  // namespace

std::shared_ptr<URLSessionDataTask> RecordingURLSession::dataTask(URLRequest request,
                                                                  CompletionHandler) {
    return std::make_shared<RecordingTask>(*this, std::move(request));
}

std::string RecordingURLSession::bodyMember(const URLRequest& request, const char* name) {
    if (!request.httpBody()) {
        return {};
    }
    // The last argument turns off exceptions: a malformed body gives a discarded value, which is
    // no object and yields an empty string.
    const auto body = nlohmann::json::parse(request.httpBody()->begin(), request.httpBody()->end(),
                                            nullptr, false);
    return body.is_object() ? body.value(name, "") : std::string();
}

}  // namespace corvane::testing
