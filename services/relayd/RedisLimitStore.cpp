#include "relayd/RedisLimitStore.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "expected/Expected.h"

namespace corvane::relayd {

namespace {

using std::chrono::steady_clock;

// KEYS[i] is bucket i; ARGV[2i-1] and ARGV[2i] its tokens per second and burst. A bucket is a
// hash of its tokens and the millisecond (Redis's clock) they were counted at; a missing one
// is full, so each expires once it would have refilled. Answers {1} when a token was taken
// from every bucket, otherwise writes nothing (a refused send creates no key) and answers {0,
// the first empty bucket's index from 0, milliseconds until every empty bucket holds a token}.
constexpr const char* kTakeScript = R"lua(
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
local held = {}
local firstEmpty = -1
local wait = 0
for i = 1, #KEYS do
  local rate = tonumber(ARGV[2 * i - 1])
  local burst = tonumber(ARGV[2 * i])
  local state = redis.call('HMGET', KEYS[i], 'tokens', 'at')
  local tokens = burst
  if state[1] and state[2] then
    local elapsed = math.max(0, now - tonumber(state[2]))
    tokens = math.min(burst, tonumber(state[1]) + elapsed * rate / 1000)
  end
  held[i] = tokens
  if tokens < 1 then
    if firstEmpty < 0 then
      firstEmpty = i - 1
    end
    local needed = 86400000
    if rate > 0 then
      needed = math.ceil((1 - tokens) * 1000 / rate)
    end
    wait = math.max(wait, needed)
  end
end
if firstEmpty >= 0 then
  return {0, firstEmpty, wait}
end
for i = 1, #KEYS do
  local rate = tonumber(ARGV[2 * i - 1])
  local burst = tonumber(ARGV[2 * i])
  local left = held[i] - 1
  redis.call('HSET', KEYS[i], 'tokens', tostring(left), 'at', string.format('%.0f', now))
  if rate > 0 then
    local refill = math.max(1, math.ceil((burst - left) * 1000 / rate))
    redis.call('PEXPIRE', KEYS[i], string.format('%.0f', refill))
  end
end
return {1}
)lua";

// Longest part of a Redis error reply repeated in the log.
constexpr std::size_t kMaxReasonLength = 120;
// Takes sent to Redis in one pipelined round trip.
constexpr std::size_t kMaxBatch = 256;

struct ContextDeleter {
    void operator()(redisContext* context) const { redisFree(context); }
};
using ContextPointer = std::unique_ptr<redisContext, ContextDeleter>;

struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using ReplyPointer = std::unique_ptr<redisReply, ReplyDeleter>;

timeval toTimeval(std::chrono::milliseconds duration) {
    const auto count = std::max<std::int64_t>(duration.count(), 1);
    return timeval{.tv_sec = static_cast<time_t>(count / 1000),
                   .tv_usec = static_cast<suseconds_t>(count % 1000 * 1000)};
}

std::string numberText(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Why the connection failed, from the context's error right after the failing call.
std::string connectionFailure(const redisContext& context) {
    if (context.err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return "timed out";
    }
    if (context.err == REDIS_ERR_EOF) {
        return "connection closed";
    }
    return context.errstr;
}

std::string errorReplyText(const redisReply& reply) {
    std::string text(reply.str, reply.len);
    if (const auto end = text.find_first_of("\r\n"); end != std::string::npos) {
        text.resize(end);
    }
    if (text.size() > kMaxReasonLength) {
        text.resize(kMaxReasonLength);
    }
    return "Redis answered " + text;
}

// The script's answer as a verdict; none when it is not one of the two forms it returns.
std::optional<LimitVerdict> verdictFrom(const redisReply& reply, std::size_t bucketCount) {
    const auto integerAt = [&](std::size_t index) -> std::optional<long long> {
        if (reply.elements <= index || reply.element[index]->type != REDIS_REPLY_INTEGER) {
            return std::nullopt;
        }
        return reply.element[index]->integer;
    };
    if (reply.type != REDIS_REPLY_ARRAY) {
        return std::nullopt;
    }
    const auto taken = integerAt(0);
    if (taken == 1 && reply.elements == 1) {
        return LimitVerdict{.outcome = LimitVerdict::Outcome::allowed};
    }
    const auto empty = integerAt(1);
    const auto waitMilliseconds = integerAt(2);
    if (taken != 0 || reply.elements != 3 || !empty || !waitMilliseconds || *empty < 0 ||
        static_cast<unsigned long long>(*empty) >= bucketCount) {
        return std::nullopt;
    }
    const auto seconds = std::max<long long>(1, (*waitMilliseconds + 999) / 1000);
    return LimitVerdict{.outcome = LimitVerdict::Outcome::limited,
                        .emptyBucket = static_cast<std::size_t>(*empty),
                        .retryAfter = std::chrono::seconds(seconds)};
}

}  // namespace

// One connection with the script loaded; used by the store's thread only.
class RedisLimitStore::Connection {
  public:
    static Expected<std::unique_ptr<Connection>> open(const RedisLimitStoreSettings& settings) {
        const auto& address = settings.address;
        ContextPointer context(redisConnectWithTimeout(address.host.c_str(), address.port,
                                                       toTimeval(settings.connectTimeout)));
        if (!context) {
            return Unexpected{Error{"cannot allocate a Redis context"}};
        }
        if (context->err != 0) {
            return Unexpected{Error{connectionFailure(*context)}};
        }
        if (redisSetTimeout(context.get(), toTimeval(settings.commandTimeout)) != REDIS_OK) {
            return Unexpected{Error{connectionFailure(*context)}};
        }
        // Finds a peer that vanished without closing (a host down) between commands.
        redisEnableKeepAlive(context.get());
        auto connection = std::unique_ptr<Connection>(new Connection(std::move(context)));
        if (address.database != 0) {
            auto selected = connection->command({"SELECT", std::to_string(address.database)});
            if (!selected) {
                return Unexpected{selected.error()};
            }
        }
        auto loaded = connection->command({"SCRIPT", "LOAD", kTakeScript});
        if (!loaded) {
            return Unexpected{loaded.error()};
        }
        if ((*loaded)->type != REDIS_REPLY_STRING) {
            return Unexpected{Error{"Redis did not load the limits script"}};
        }
        connection->scriptSha_.assign((*loaded)->str, (*loaded)->len);
        return connection;
    }

    // Queues one take: by the script's digest, or with its text after a NOSCRIPT answer (a
    // Redis that restarted or flushed its scripts since SCRIPT LOAD).
    void appendTake(const std::vector<Bucket>& buckets, const std::string& prefix,
                    bool withScriptText) {
        std::vector<std::string> arguments;
        arguments.reserve(3 + buckets.size() * 3);
        arguments.emplace_back(withScriptText ? "EVAL" : "EVALSHA");
        arguments.emplace_back(withScriptText ? std::string(kTakeScript) : scriptSha_);
        arguments.push_back(std::to_string(buckets.size()));
        for (const auto& bucket : buckets) {
            arguments.push_back(prefix + bucket.key);
        }
        for (const auto& bucket : buckets) {
            arguments.push_back(numberText(bucket.rule.tokensPerSecond));
            arguments.push_back(numberText(bucket.rule.burst));
        }
        append(arguments);
    }

    // The next reply in order; an error when the connection failed (it is unusable then).
    Expected<ReplyPointer> nextReply() {
        void* raw = nullptr;
        if (redisGetReply(context_.get(), &raw) != REDIS_OK || raw == nullptr) {
            return Unexpected{Error{connectionFailure(*context_)}};
        }
        return ReplyPointer(static_cast<redisReply*>(raw));
    }

  private:
    explicit Connection(ContextPointer context) : context_(std::move(context)) {}

    void append(const std::vector<std::string>& arguments) {
        std::vector<const char*> pointers;
        std::vector<std::size_t> lengths;
        for (const auto& argument : arguments) {
            pointers.push_back(argument.data());
            lengths.push_back(argument.size());
        }
        // Appending only fills the output buffer; a failure shows in the reply that follows.
        redisAppendCommandArgv(context_.get(), static_cast<int>(pointers.size()), pointers.data(),
                               lengths.data());
    }

    // One command and its reply; an error reply counts as a failure.
    Expected<ReplyPointer> command(const std::vector<std::string>& arguments) {
        append(arguments);
        auto reply = nextReply();
        if (reply && (*reply)->type == REDIS_REPLY_ERROR) {
            return Unexpected{Error{errorReplyText(**reply)}};
        }
        return reply;
    }

    ContextPointer context_;
    std::string scriptSha_;
};

RedisLimitStore::RedisLimitStore(RedisLimitStoreSettings settings,
                                 std::unique_ptr<LimitStore> fallback,
                                 LimitsDegradedCallback onDegradedChange)
    : settings_(std::move(settings)),
      fallback_(std::move(fallback)),
      onDegradedChange_(std::move(onDegradedChange)) {
    if (!fallback_ && settings_.failMode == LimitsFailMode::open) {
        throw std::invalid_argument("a Redis limit store that fails open needs a fallback");
    }
    thread_ = std::thread([this] {
        // A throwing completion or callback must not end the process: start over.
        for (;;) {
            try {
                run();
                return;
            } catch (...) {
                connected_ = false;
            }
        }
    });
}

RedisLimitStore::~RedisLimitStore() {
    {
        const std::scoped_lock lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    thread_.join();
}

void RedisLimitStore::take(std::vector<Bucket> buckets, Completion completion) {
    if (buckets.empty()) {
        completion(LimitVerdict{});
        return;
    }
    PendingTake pending{std::move(buckets), std::move(completion)};
    if (connected_) {
        std::unique_lock lock(queueMutex_);
        if (!stopping_ && queue_.size() < settings_.queueCapacity) {
            queue_.push_back(std::move(pending));
            lock.unlock();
            queueChanged_.notify_one();
            return;
        }
    }
    answerWithoutRedis(std::move(pending));
}

void RedisLimitStore::answerWithoutRedis(PendingTake pending) {
    if (settings_.failMode == LimitsFailMode::closed) {
        pending.completion(LimitVerdict{.outcome = LimitVerdict::Outcome::unavailable});
        return;
    }
    const std::scoped_lock lock(fallbackMutex_);
    fallback_->take(std::move(pending.buckets), std::move(pending.completion));
}

void RedisLimitStore::reportDegraded(const std::string& why) {
    if (!degraded_) {
        degraded_ = true;
        if (onDegradedChange_) {
            onDegradedChange_(true, why);
        }
    }
}

void RedisLimitStore::reportHealthy() {
    if (degraded_) {
        degraded_ = false;
        if (onDegradedChange_) {
            onDegradedChange_(false, "");
        }
    }
}

void RedisLimitStore::run() {
    std::unique_ptr<Connection> connection;
    auto reconnectDelay = settings_.firstReconnectDelay;
    auto nextAttempt = steady_clock::now();
    for (;;) {
        if (!connection && steady_clock::now() >= nextAttempt) {
            auto opened = Connection::open(settings_);
            if (opened) {
                connection = std::move(*opened);
                connected_ = true;
                reconnectDelay = settings_.firstReconnectDelay;
                reportHealthy();
            } else {
                connected_ = false;
                reportDegraded(opened.error().message);
                nextAttempt = steady_clock::now() + reconnectDelay;
                reconnectDelay = std::min(reconnectDelay * 2, settings_.maxReconnectDelay);
            }
        }

        std::deque<PendingTake> batch;
        bool stopping = false;
        {
            std::unique_lock lock(queueMutex_);
            const auto ready = [&] { return stopping_ || !queue_.empty(); };
            if (connection) {
                queueChanged_.wait(lock, ready);
            } else {
                queueChanged_.wait_until(lock, nextAttempt, ready);
            }
            stopping = stopping_;
            const auto count = stopping ? queue_.size() : std::min(queue_.size(), kMaxBatch);
            std::move(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count),
                      std::back_inserter(batch));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
        }

        if (connection && !stopping && !batch.empty() && !answerBatch(*connection, batch)) {
            // The connection failed (what it left unanswered went without it): the next
            // attempt is at once, since a Redis that restarted is back already.
            connection.reset();
            connected_ = false;
            nextAttempt = steady_clock::now();
        }
        for (auto& pending : batch) {
            answerWithoutRedis(std::move(pending));
        }
        if (stopping) {
            return;
        }
    }
}

bool RedisLimitStore::answerBatch(Connection& connection, std::deque<PendingTake>& batch) {
    for (const auto& pending : batch) {
        connection.appendTake(pending.buckets, settings_.keyPrefix, false);
    }
    // One slot per take; empty where no reply came.
    std::vector<ReplyPointer> replies(batch.size());
    std::optional<std::string> failure;
    for (auto& reply : replies) {
        auto received = connection.nextReply();
        if (!received) {
            failure = received.error().message;
            break;
        }
        reply = std::move(*received);
    }
    const auto isNoScript = [](const ReplyPointer& reply) {
        return reply && reply->type == REDIS_REPLY_ERROR &&
               std::string_view(reply->str, reply->len).starts_with("NOSCRIPT");
    };
    for (std::size_t i = 0; i < replies.size() && !failure; ++i) {
        if (isNoScript(replies[i])) {
            connection.appendTake(batch[i].buckets, settings_.keyPrefix, true);
            auto received = connection.nextReply();
            if (!received) {
                failure = received.error().message;
                replies[i].reset();
                break;
            }
            replies[i] = std::move(*received);
        }
    }
    if (failure) {
        reportDegraded(*failure);
    }

    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto& pending = batch[i];
        const auto verdict =
            replies[i] ? verdictFrom(*replies[i], pending.buckets.size()) : std::nullopt;
        if (verdict) {
            if (!failure) {
                reportHealthy();
            }
            pending.completion(*verdict);
            continue;
        }
        if (replies[i]) {
            reportDegraded(replies[i]->type == REDIS_REPLY_ERROR
                               ? errorReplyText(*replies[i])
                               : "Redis gave an unexpected answer");
        }
        answerWithoutRedis(std::move(pending));
    }
    batch.clear();
    return !failure;
}

}  // namespace corvane::relayd
