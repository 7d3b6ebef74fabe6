#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "expected/Expected.h"
#include "relayd/LimitsSetting.h"

struct redisContext;

namespace corvane::relayd {

// A Redis reply, as hiredis parsed it.
struct RedisReply {
    enum class Type { string, status, error, integer, nil, array };
    Type type = Type::nil;
    std::string text;  // string, status, error
    long long integer = 0;
    std::vector<RedisReply> elements;  // array
};

// One Redis connection, for one thread. Every wait ends at the caller's deadline or as soon as
// `interruptFd` becomes readable, and replies are capped in size: a Redis that is slow, stalls
// or answers in megabytes delays a caller only until its deadline and makes relayd buffer only
// a little. hiredis does the protocol; this class does the waiting (the socket is
// non-blocking). After any failure the connection is unusable.
class RedisConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Unparsed reply bytes held at most, and elements of one array at most: the limits'
    // replies are a few bytes and at most three elements.
    static constexpr std::size_t kMaxUnparsedBytes = 64 * 1024;
    static constexpr std::size_t kMaxArrayElements = 64;

    // Resolving a name is the one wait that neither the deadline nor `interruptFd` ends.
    static Expected<std::unique_ptr<RedisConnection>> open(const RedisAddress& address,
                                                           Clock::time_point deadline,
                                                           int interruptFd);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Queues one command; it is sent with the next reply's wait.
    void append(const std::vector<std::string>& arguments);
    // Sends what is queued and returns the next reply in order. An error (the reason, never
    // a secret) when the connection failed, the deadline passed or the wait was interrupted.
    Expected<RedisReply> nextReply(Clock::time_point deadline);
    // One command and its reply; an error reply counts as a failure.
    Expected<RedisReply> command(const std::vector<std::string>& arguments,
                                 Clock::time_point deadline);

  private:
    struct ContextDeleter {
        void operator()(redisContext* context) const;
    };
    enum class Wait { ready, timedOut, interrupted, failed };

    RedisConnection(std::unique_ptr<redisContext, ContextDeleter> context, int interruptFd);
    Wait waitFor(short events, Clock::time_point deadline) const;
    Expected<void> flush(Clock::time_point deadline);
    std::string failure(Wait wait) const;

    std::unique_ptr<redisContext, ContextDeleter> context_;
    int interruptFd_;
    // Set by the reply builder when a reply went over the caps: the reader's own error then
    // only says "out of memory".
    bool oversized_ = false;
};

}  // namespace corvane::relayd
