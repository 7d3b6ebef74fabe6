#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relayd/LimitStore.h"
#include "relayd/LimitsSetting.h"
#include "relayd/RedisConnection.h"

namespace corvane::relayd {

struct RedisLimitStoreSettings {
    RedisAddress address;
    std::string keyPrefix = "relayd:bucket:";
    LimitsFailMode failMode = LimitsFailMode::open;
    std::chrono::milliseconds connectTimeout{250};
    // How long a take may wait for Redis's verdict, counted from take(): the whole wait of a
    // check, however Redis sends its replies. A late verdict counts as Redis being unavailable.
    std::chrono::milliseconds checkTimeout{250};
    // After a failed connection attempt the next waits this long, doubling up to the maximum.
    std::chrono::milliseconds firstReconnectDelay{100};
    std::chrono::milliseconds maxReconnectDelay{5000};
    // Takes waiting for the Redis thread; one more counts as Redis being unavailable.
    std::size_t queueCapacity = 4096;
};

// Called from the store's thread, only when the state changes: degraded with a short reason
// (never a secret), or healthy again with an empty one.
using LimitsDegradedCallback = std::function<void(bool degraded, const std::string& why)>;

// Buckets in Redis, shared by every relayd that uses the same server, prefix and rules. One
// Lua script takes a token from each bucket or from none, on Redis's clock, so instances with
// skewed clocks agree. The Redis calls run on a thread of the store's own; take() only queues.
// While Redis is unreachable, errs or is too slow for a check's deadline, takes go to
// `fallback` (fail open) or are answered unavailable (fail closed); the store reconnects by
// itself and reports each change. Destroying the store ends its wait for Redis at once.
// hiredis writes with write(2): the process must ignore SIGPIPE (relayd does), or a write to a
// Redis that went away ends it.
class RedisLimitStore : public LimitStore {
  public:
    // `fallback` may be null only when failing closed. It is called on the caller's thread or
    // on this store's, never from two at once (under a lock: a completion must not call take()
    // of this store before it returns).
    RedisLimitStore(RedisLimitStoreSettings settings, std::unique_ptr<LimitStore> fallback,
                    LimitsDegradedCallback onDegradedChange);
    // Answers what is still queued without Redis, then stops the thread.
    ~RedisLimitStore() override;
    RedisLimitStore(const RedisLimitStore&) = delete;
    RedisLimitStore& operator=(const RedisLimitStore&) = delete;

    void take(std::vector<Bucket> buckets, Completion completion) override;

  private:
    struct PendingTake {
        std::vector<Bucket> buckets;
        Completion completion;
        std::chrono::steady_clock::time_point deadline;
    };
    // A connection with the limits script loaded.
    struct Session {
        std::unique_ptr<RedisConnection> connection;
        std::string scriptSha;
    };

    void run();
    Expected<Session> openSession(std::chrono::steady_clock::time_point deadline) const;
    void appendTake(Session& session, const std::vector<Bucket>& buckets,
                    bool withScriptText) const;
    void answerWithoutRedis(PendingTake pending);
    // Answers every take of `batch`; false when the connection failed, or was too slow, on
    // the way.
    bool answerBatch(Session& session, std::deque<PendingTake>& batch);
    void reportDegraded(const std::string& why);
    void reportHealthy();

    const RedisLimitStoreSettings settings_;
    const std::unique_ptr<LimitStore> fallback_;
    std::mutex fallbackMutex_;  // held only around the in-memory fallback's take
    const LimitsDegradedCallback onDegradedChange_;

    // False while there is no connection: take() then answers at once, without queueing.
    std::atomic<bool> connected_{true};
    bool degraded_ = false;  // the Redis thread's own

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<PendingTake> queue_;
    bool stopping_ = false;

    // Written once, when the store is destroyed: ends the thread's wait for Redis.
    const int interruptFd_;
    std::thread thread_;
};

}  // namespace corvane::relayd
