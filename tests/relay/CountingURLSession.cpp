/*
 * Wraps each completion handler so that the caller's handler runs first and is counted afterwards;
 * a waiter that sees the count reached can rely on what the handler did. One mutex guards both
 * counters, but it is not held while the handler runs, so a handler may itself make another task
 * here.
 */
#include "CountingURLSession.h"

namespace corvane::testing {

std::shared_ptr<URLSessionDataTask> CountingURLSession::dataTask(
    URLRequest request, CompletionHandler completionHandler) {
    {
        const std::lock_guard lock(mutex_);
        ++tasksMade_;
    }
    return client_.dataTask(std::move(request), [this, handler = std::move(completionHandler)](
                                                    std::optional<Data> body,
                                                    std::shared_ptr<const URLResponse> response,
                                                    std::optional<NSError> error) {
        handler(std::move(body), std::move(response), std::move(error));
        // Notified under the lock: a waiter may destroy this session as soon as it wakes.
        const std::lock_guard lock(mutex_);
        ++completionsReturned_;
        changed_.notify_all();
    });
}

std::size_t CountingURLSession::tasksMade() const {
    const std::lock_guard lock(mutex_);
    return tasksMade_;
}

std::size_t CountingURLSession::completionsReturned() const {
    const std::lock_guard lock(mutex_);
    return completionsReturned_;
}

bool CountingURLSession::waitForCompletions(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before any waiting, so completions that came earlier count, and a
    // `count` of 0 returns true at once.
    return changed_.wait_for(lock, timeout, [&] { return completionsReturned_ >= count; });
}

}  // namespace corvane::testing
