/*
 * Talks to Redis through hiredis on a non-blocking socket, so that waits for the socket end at a
 * deadline or when the interrupt descriptor is signalled. Commands collect in an output buffer;
 * nextReply() writes it out, then parses and reads in turn until one reply is whole. Replies come
 * in the order of the commands, so after nextReply() fails the connection should be dropped: a
 * late reply would be taken for the answer to the next command.
 */
#include "relayd/RedisConnection.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace corvane::relayd {

namespace {

// hiredis builds replies through these, so a reply over the caps is refused as it is read
// rather than allocated: an array's elements are allocated when its header arrives.
RedisReply* placeReply(const redisReadTask* task) {
    // The outermost reply is allocated; a nested one is written into the slot its parent array
    // already holds. For an array of two integers, the header creates the root with two elements
    // and the integers fill slots 0 and 1.
    if (task->parent == nullptr) {
        return new RedisReply;
    }
    auto* parent = static_cast<RedisReply*>(task->parent->obj);
    return &parent->elements.at(static_cast<std::size_t>(task->idx));
}

void* refuseOversized(const redisReadTask* task) {
    if (task->privdata != nullptr) {
        *static_cast<bool*>(task->privdata) = true;
    }
    // Null makes hiredis stop with an out-of-memory error. The flag set above lets nextReply()
    // report the real cause.
    return nullptr;
}

void* createStringReply(const redisReadTask* task, char* text, std::size_t length) {
    if (length > RedisConnection::kMaxUnparsedBytes) {
        return refuseOversized(task);
    }
    auto* reply = placeReply(task);
    reply->type = task->type == REDIS_REPLY_ERROR    ? RedisReply::Type::error
                  : task->type == REDIS_REPLY_STATUS ? RedisReply::Type::status
                                                     : RedisReply::Type::string;
    // Copied, because the text lies in the reader's own buffer, which later reads reuse.
    reply->text.assign(text, length);
    return reply;
}

void* createArrayReply(const redisReadTask* task, int count) {
    if (count < 0 || static_cast<std::size_t>(count) > RedisConnection::kMaxArrayElements) {
        return refuseOversized(task);
    }
    auto* reply = placeReply(task);
    reply->type = RedisReply::Type::array;
    // Sized once, before any element arrives: hiredis keeps pointers to nested replies while it
    // fills them, and growing the vector later would leave those dangling.
    reply->elements.resize(static_cast<std::size_t>(count));
    return reply;
}

void* createIntegerReply(const redisReadTask* task, long long value) {
    auto* reply = placeReply(task);
    reply->type = RedisReply::Type::integer;
    reply->integer = value;
    return reply;
}

void* createNilReply(const redisReadTask* task) {
    auto* reply = placeReply(task);
    reply->type = RedisReply::Type::nil;
    return reply;
}

// hiredis frees only a whole reply (its elements belong to it).
void freeReply(void* reply) {
    delete static_cast<RedisReply*>(reply);
}

redisReplyObjectFunctions cappedReplies{createStringReply, createArrayReply, createIntegerReply,
                                        createNilReply, freeReply};

// Rounded up, so that 0.3 ms left polls for 1 ms instead of spinning at 0. A deadline in the past
// gives 0, and five minutes give 60,000, after which waitFor() goes round again.
int millisecondsUntil(RedisConnection::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - RedisConnection::Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

}  // namespace

void RedisConnection::ContextDeleter::operator()(redisContext* context) const {
    redisFree(context);
}

RedisConnection::RedisConnection(std::unique_ptr<redisContext, ContextDeleter> context,
                                 int interruptFd)
    : context_(std::move(context)), interruptFd_(interruptFd) {
    context_->reader->fn = &cappedReplies;
    // The reader keeps this address, so the object must stay where it is for as long as the
    // context reads. Both fields are set before the first reply is parsed.
    context_->reader->privdata = &oversized_;
}

RedisConnection::~RedisConnection() = default;

Expected<std::unique_ptr<RedisConnection>> RedisConnection::open(const RedisAddress& address,
                                                                 Clock::time_point deadline,
                                                                 int interruptFd) {
    std::unique_ptr<redisContext, ContextDeleter> context(
        redisConnectNonBlock(address.host.c_str(), address.port));
    if (!context) {
        return Unexpected{Error{"cannot allocate a Redis context"}};
    }
    if (context->err != 0) {
        return Unexpected{Error{context->errstr}};
    }
    auto connection =
        std::unique_ptr<RedisConnection>(new RedisConnection(std::move(context), interruptFd));
    if (const auto wait = connection->waitFor(POLLOUT, deadline); wait != Wait::ready) {
        return Unexpected{Error{connection->failure(wait)}};
    }
    int error = 0;
    socklen_t length = sizeof(error);
    // A writable socket only means that the connection attempt is over; SO_ERROR tells whether it
    // succeeded.
    if (getsockopt(connection->context_->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        return Unexpected{Error{std::strerror(error)}};
    }
    // Finds a peer that vanished without closing (a host down) between commands.
    redisEnableKeepAlive(connection->context_.get());
    return connection;
}

// The command is copied into the buffer, so the arguments need not outlive the call, and explicit
// lengths let them contain spaces or zero bytes. Each append() needs one nextReply() to match it.
void RedisConnection::append(const std::vector<std::string>& arguments) {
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

Expected<RedisReply> RedisConnection::nextReply(Clock::time_point deadline) {
    if (auto flushed = flush(deadline); !flushed) {
        return Unexpected{flushed.error()};
    }
    for (;;) {
        void* raw = nullptr;
        // Parsing comes before waiting because one read may have brought several replies; waiting
        // first could time out while the answer already sits in the reader. A null result means
        // the reply is still incomplete.
        if (redisGetReplyFromReader(context_.get(), &raw) != REDIS_OK) {
            return Unexpected{Error{oversized_ ? "Redis sent an oversized reply"
                                               : std::string("Redis sent a malformed reply: ") +
                                                     context_->errstr}};
        }
        if (raw != nullptr) {
            const std::unique_ptr<RedisReply> reply(static_cast<RedisReply*>(raw));
            return std::move(*reply);
        }
        if (const auto wait = waitFor(POLLIN, deadline); wait != Wait::ready) {
            return Unexpected{Error{failure(wait)}};
        }
        if (redisBufferRead(context_.get()) != REDIS_OK) {
            return Unexpected{
                Error{context_->err == REDIS_ERR_EOF ? "connection closed" : context_->errstr}};
        }
        // The cap in createStringReply() applies only once a string has arrived whole. This one
        // stops a long string while it is still growing in the buffer.
        if (context_->reader->len - context_->reader->pos > kMaxUnparsedBytes) {
            return Unexpected{Error{"Redis sent an oversized reply"}};
        }
    }
}

// Expects no earlier reply outstanding, or it would return that one. Here an error reply becomes a
// failure, while nextReply() hands it over as a value; either way the connection stays in step.
Expected<RedisReply> RedisConnection::command(const std::vector<std::string>& arguments,
                                              Clock::time_point deadline) {
    append(arguments);
    auto reply = nextReply(deadline);
    if (reply && reply->type == RedisReply::Type::error) {
        // Keeps the first line, or the whole text when it has no line break, and then at most 120
        // characters, so that the error stays short.
        auto text = reply->text.substr(0, reply->text.find_first_of("\r\n"));
        return Unexpected{Error{"Redis answered " + text.substr(0, 120)}};
    }
    return reply;
}

Expected<void> RedisConnection::flush(Clock::time_point deadline) {
    int done = 0;
    for (;;) {
        // Sets done once the buffer is empty, which is at once when nothing was appended. Until
        // then the socket is full, and the loop waits for room.
        if (redisBufferWrite(context_.get(), &done) != REDIS_OK) {
            return Unexpected{Error{context_->errstr}};
        }
        if (done != 0) {
            return {};
        }
        if (const auto wait = waitFor(POLLOUT, deadline); wait != Wait::ready) {
            return Unexpected{Error{failure(wait)}};
        }
    }
}

RedisConnection::Wait RedisConnection::waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
        std::array<pollfd, 2> watched{pollfd{.fd = context_->fd, .events = events, .revents = 0},
                                      pollfd{.fd = interruptFd_, .events = POLLIN, .revents = 0}};
        // A negative descriptor means that nothing can interrupt, and only the socket is polled.
        const auto count = interruptFd_ >= 0 ? 2 : 1;
        const int ready = ::poll(watched.data(), count, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            // A signal does not extend the wait, since the time left is computed afresh from the
            // deadline.
            continue;
        }
        if (ready < 0) {
            return Wait::failed;
        }
        // Looked at before the socket, so that a stop wins even when data is ready. The descriptor
        // is not read here, so later waits are interrupted too while it stays signalled.
        if (count == 2 && watched[1].revents != 0) {
            return Wait::interrupted;
        }
        // An error or hang-up is found by the read or write that follows.
        if (watched[0].revents != 0) {
            return Wait::ready;
        }
        // Checked after the poll, so even a deadline already past gets one look at the socket, and
        // data that has arrived is still used.
        if (Clock::now() >= deadline) {
            return Wait::timedOut;
        }
    }
}

std::string RedisConnection::failure(Wait wait) const {
    switch (wait) {
        case Wait::timedOut:
            return "timed out";
        case Wait::interrupted:
            return "stopping";
        case Wait::failed:
        case Wait::ready:
            break;
    }
    // Uses the errno left by poll(), so this must be called straight after waitFor(). Callers come
    // here only when the wait was not ready.
    return std::string("cannot wait for Redis: ") + std::strerror(errno);
}

}  // namespace corvane::relayd
