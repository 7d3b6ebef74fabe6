/*
 * Queues each request under a mutex and lets one worker thread answer them in order of arrival.
 * The same mutex and condition variable serve the worker, the hold switch and tests waiting for
 * requests. A request is recorded when it is sent, not when it is answered, so a test can hold the
 * answers, wait for a request to arrive, act while it is under way and then release it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "relayd/PushTransport.h"

namespace corvane::relayd::testing {

// A push service stand-in behind the PushTransport seam: records every request and answers
// it from a script, on a thread of its own as the real transport does. Answers can be held
// back to keep a request under way.
class FakePushTransport final : public PushTransport {
  public:
    // Answers the n-th request (0-based) of the whole run.
    using Script = std::function<ProviderResponse(const ProviderRequest&, std::size_t index)>;

    explicit FakePushTransport(Script script) : script_(std::move(script)) {
        // Started in the body, once the members that answerLoop() uses have been constructed.
        worker_ = std::thread([this] { answerLoop(); });
    }
    ~FakePushTransport() override {
        {
            const std::scoped_lock lock(mutex_);
            // Stopping overrides a hold, and the worker still answers what is queued before it
            // ends, so no completion is dropped.
            stopping_ = true;
            held_ = false;
        }
        changed_.notify_all();
        worker_.join();
    }

    void send(ProviderRequest request, Completion completion) override {
        {
            const std::scoped_lock lock(mutex_);
            // The index is the number of requests recorded so far, so it has to be read before the
            // push_back below: the first request gets 0.
            pending_.push_back({request, std::move(completion), requests_.size()});
            requests_.push_back(std::move(request));
        }
        // Both the worker and a test in waitForRequests() may be waiting here; waking just one
        // could pick the wrong one.
        changed_.notify_all();
    }

    std::vector<ProviderRequest> requests() const {
        const std::scoped_lock lock(mutex_);
        return requests_;
    }

    // True when `count` requests arrived within `timeout`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

    void holdAnswers() {
        const std::scoped_lock lock(mutex_);
        held_ = true;
    }
    void releaseAnswers() {
        {
            const std::scoped_lock lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

  private:
    struct Pending {
        ProviderRequest request;
        Completion completion;
        std::size_t index;
    };

    void answerLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (!held_ && !pending_.empty()); });
            // With nothing queued, the wait can only have ended because of stopping_.
            if (pending_.empty()) {
                return;
            }
            auto next = std::move(pending_.front());
            pending_.pop_front();
            // The script and the completion run unlocked, so a completion may call send() again,
            // as a retry does, without deadlocking on the mutex.
            lock.unlock();
            next.completion(script_(next.request, next.index));
            lock.lock();
        }
    }

    Script script_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending> pending_;
    std::vector<ProviderRequest> requests_;
    bool held_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

inline ProviderResponse answered(unsigned status, std::string reason = {},
                                 std::string apnsId = "11111111-2222-3333-4444-555555555555") {
    ProviderResponse response;
    response.status = status;
    response.reason = std::move(reason);
    response.apnsId = std::move(apnsId);
    return response;
}

// Leaves the status unset and fills in only the failure, as for a connection lost before an answer
// came.
inline ProviderResponse brokenConnection() {
    ProviderResponse response;
    response.failure = TransportError::ConnectionBroken;
    return response;
}

}  // namespace corvane::relayd::testing
