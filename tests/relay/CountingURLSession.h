#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/URLSession.h"

namespace corvane::testing {

// Passes every task on to another session and counts the tasks made and the completion
// handlers that have returned, so that a test can wait for an answer to be handled.
class CountingURLSession final : public URLSession {
  public:
    explicit CountingURLSession(URLSession& client) : client_(client) {}

    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                                 CompletionHandler completionHandler) override;

    std::size_t tasksMade() const;
    std::size_t completionsReturned() const;
    // Waits until `count` completion handlers have returned; false after `timeout`.
    bool waitForCompletions(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    URLSession& client_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t tasksMade_ = 0;            // Guarded by mutex_.
    std::size_t completionsReturned_ = 0;  // Guarded by mutex_.
};

}  // namespace corvane::testing
