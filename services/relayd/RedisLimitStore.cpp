#include "relayd/RedisLimitStore.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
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

// Takes sent to Redis in one pipelined round trip.
constexpr std::size_t kMaxBatch = 256;

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale,
// so the script's tonumber never meets a decimal comma. 32 characters are enough for any double in
// this form.
std::string numberText(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string errorReplyText(const RedisReply& reply) {
    return "Redis answered " +
           reply.text.substr(0, reply.text.find_first_of("\r\n")).substr(0, 120);
}

// The script's answer as a verdict; none when it is not one of the two forms it returns.
std::optional<LimitVerdict> verdictFrom(const RedisReply& reply, std::size_t bucketCount) {
    const auto integerAt = [&](std::size_t index) -> std::optional<long long> {
        if (reply.elements.size() <= index ||
            reply.elements[index].type != RedisReply::Type::integer) {
            return std::nullopt;
        }
        return reply.elements[index].integer;
    };
    if (reply.type != RedisReply::Type::array) {
        return std::nullopt;
    }
    const auto taken = integerAt(0);
    if (taken == 1 && reply.elements.size() == 1) {
        return LimitVerdict{.outcome = LimitVerdict::Outcome::allowed};
    }
    const auto empty = integerAt(1);
    const auto waitMilliseconds = integerAt(2);
    if (taken != 0 || reply.elements.size() != 3 || !empty || !waitMilliseconds || *empty < 0 ||
        static_cast<unsigned long long>(*empty) >= bucketCount) {
        return std::nullopt;
    }
    const auto seconds = std::max<long long>(1, (*waitMilliseconds + 999) / 1000);
    return LimitVerdict{.outcome = LimitVerdict::Outcome::limited,
                        .emptyBucket = static_cast<std::size_t>(*empty),
                        .retryAfter = std::chrono::seconds(seconds)};
}

bool isNoScript(const std::optional<RedisReply>& reply) {
    return reply && reply->type == RedisReply::Type::error && reply->text.starts_with("NOSCRIPT");
}

}  // namespace

// Connects, selects the database and loads the script, all by `deadline`.
Expected<RedisLimitStore::Session> RedisLimitStore::openSession(
    steady_clock::time_point deadline) const {
    auto opened = RedisConnection::open(
        settings_.address, std::min(deadline, steady_clock::now() + settings_.connectTimeout),
        interruptFd_);
    if (!opened) {
        return Unexpected{opened.error()};
    }
    Session session{.connection = std::move(*opened), .scriptSha = {}};
    if (settings_.address.database != 0) {
        auto selected = session.connection->command(
            {"SELECT", std::to_string(settings_.address.database)}, deadline);
        if (!selected) {
            return Unexpected{selected.error()};
        }
    }
    auto loaded = session.connection->command({"SCRIPT", "LOAD", kTakeScript}, deadline);
    if (!loaded) {
        return Unexpected{loaded.error()};
    }
    if (loaded->type != RedisReply::Type::string) {
        return Unexpected{Error{"Redis did not load the limits script"}};
    }
    session.scriptSha = std::move(loaded->text);
    return session;
}

// Queues one take: by the script's digest, or with its text after a NOSCRIPT answer (a Redis
// that restarted or flushed its scripts since SCRIPT LOAD).
void RedisLimitStore::appendTake(Session& session, const std::vector<Bucket>& buckets,
                                 bool withScriptText) const {
    std::vector<std::string> arguments;
    arguments.reserve(3 + buckets.size() * 3);
    arguments.emplace_back(withScriptText ? "EVAL" : "EVALSHA");
    arguments.emplace_back(withScriptText ? std::string(kTakeScript) : session.scriptSha);
    arguments.push_back(std::to_string(buckets.size()));
    for (const auto& bucket : buckets) {
        arguments.push_back(settings_.keyPrefix + bucket.key);
    }
    for (const auto& bucket : buckets) {
        arguments.push_back(numberText(bucket.rule.tokensPerSecond));
        arguments.push_back(numberText(bucket.rule.burst));
    }
    session.connection->append(arguments);
}

RedisLimitStore::RedisLimitStore(RedisLimitStoreSettings settings,
                                 std::unique_ptr<LimitStore> fallback,
                                 LimitsDegradedCallback onDegradedChange)
    : settings_(std::move(settings)),
      fallback_(std::move(fallback)),
      onDegradedChange_(std::move(onDegradedChange)),
      interruptFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fallback_ && settings_.failMode == LimitsFailMode::open) {
        ::close(interruptFd_);
        throw std::invalid_argument("a Redis limit store that fails open needs a fallback");
    }
    if (interruptFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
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
    // Ends a wait for Redis at once, whatever Redis does.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(interruptFd_, &one, sizeof(one));
    thread_.join();
}

void RedisLimitStore::take(std::vector<Bucket> buckets, Completion completion) {
    if (buckets.empty()) {
        completion(LimitVerdict{});
        return;
    }
    PendingTake pending{std::move(buckets), std::move(completion),
                        steady_clock::now() + settings_.checkTimeout};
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
    // Both the callers' threads and the store's thread get here, and the lock makes them take
    // turns. The constructor has made sure that fallback_ exists in this mode.
    const std::scoped_lock lock(fallbackMutex_);
    fallback_->take(std::move(pending.buckets), std::move(pending.completion));
}

void RedisLimitStore::reportDegraded(const std::string& why) {
    // While the store stays degraded, further reasons are dropped; only the first one is reported.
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
    std::optional<Session> session;
    auto connectedAt = steady_clock::now();
    auto reconnectDelay = settings_.firstReconnectDelay;
    auto nextAttempt = steady_clock::now();
    // A connection that served at least this long was sound: after it fails, the next attempt
    // is at once (a Redis that restarted is back already). One that fails sooner (a Redis
    // too slow for the deadline, say) is retried less and less often.
    const auto soundAfter = settings_.maxReconnectDelay;
    const auto waitBeforeNextAttempt = [&] {
        nextAttempt = steady_clock::now() + reconnectDelay;
        reconnectDelay = std::min(reconnectDelay * 2, settings_.maxReconnectDelay);
    };
    for (;;) {
        if (!session && steady_clock::now() >= nextAttempt) {
            auto opened = openSession(steady_clock::now() + settings_.connectTimeout +
                                      settings_.checkTimeout);
            if (opened) {
                session = std::move(*opened);
                connectedAt = steady_clock::now();
                connected_ = true;
            } else {
                connected_ = false;
                reportDegraded(opened.error().message);
                waitBeforeNextAttempt();
            }
        }

        std::deque<PendingTake> batch;
        bool stopping = false;
        {
            std::unique_lock lock(queueMutex_);
            const auto ready = [&] { return stopping_ || !queue_.empty(); };
            if (session) {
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

        if (session && !stopping && !batch.empty() && !answerBatch(*session, batch)) {
            // What the connection left unanswered goes without it, below.
            session.reset();
            connected_ = false;
            if (steady_clock::now() - connectedAt >= soundAfter) {
                reconnectDelay = settings_.firstReconnectDelay;
                nextAttempt = steady_clock::now();
            } else {
                waitBeforeNextAttempt();
            }
        }
        for (auto& pending : batch) {
            answerWithoutRedis(std::move(pending));
        }
        if (stopping) {
            return;
        }
    }
}

bool RedisLimitStore::answerBatch(Session& session, std::deque<PendingTake>& batch) {
    for (const auto& pending : batch) {
        appendTake(session, pending.buckets, false);
    }
    // Replies come in order, each awaited until its own take's deadline. A late one, or any
    // failure, ends the batch and the connection is dropped, so that a late reply is never
    // taken for a later take's.
    std::vector<std::optional<RedisReply>> replies(batch.size());
    std::optional<std::string> failure;
    const auto receive = [&](std::size_t index) {
        auto reply = session.connection->nextReply(batch[index].deadline);
        if (!reply) {
            failure = reply.error().message;
            return false;
        }
        replies[index] = std::move(*reply);
        return true;
    };
    for (std::size_t i = 0; i < batch.size() && receive(i); ++i) {
    }
    for (std::size_t i = 0; i < batch.size() && !failure; ++i) {
        if (isNoScript(replies[i])) {
            appendTake(session, batch[i].buckets, true);
            receive(i);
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
            reportDegraded(replies[i]->type == RedisReply::Type::error
                               ? errorReplyText(*replies[i])
                               : "Redis gave an unexpected answer");
        }
        answerWithoutRedis(std::move(pending));
    }
    batch.clear();
    return !failure;
}

}  // namespace corvane::relayd
