/*
 * Runs a private redis-server as a child process and talks to it through hiredis. The constructor
 * and start() both go through launch, which polls with PING until the server answers. Each PING
 * and each command opens its own connection, so no client state outlasts a stop() and start(). The
 * port is kept across them, so address() stays valid.
 */
#include "RedisServer.h"

#include <hiredis/hiredis.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>

#include "LoopbackPort.h"
#include "TestPki.h"

namespace corvane::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kRedisServer = "/usr/bin/redis-server";

struct ContextDeleter {
    void operator()(redisContext* context) const { redisFree(context); }
};
using ContextPointer = std::unique_ptr<redisContext, ContextDeleter>;

struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using ReplyPointer = std::unique_ptr<redisReply, ReplyDeleter>;

// A failed connect gives either null or a context with `err` set; both become null here, and the
// context is freed. Connecting may take 5 seconds, and each later read or write 10.
ContextPointer connectTo(std::uint16_t port) {
    ContextPointer context(redisConnectWithTimeout("127.0.0.1", port, timeval{5, 0}));
    if (!context || context->err != 0) {
        return nullptr;
    }
    redisSetTimeout(context.get(), timeval{10, 0});
    return context;
}

// Calls itself for array elements, so nested arrays come out flat: ["a", ["b", "c"]] gives
// "a\nb\nc". An empty array gives an empty string.
std::string replyText(const redisReply& reply) {
    switch (reply.type) {
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            return std::string(reply.str, reply.len);
        case REDIS_REPLY_INTEGER:
            return std::to_string(reply.integer);
        case REDIS_REPLY_NIL:
            return "(nil)";
        case REDIS_REPLY_ARRAY: {
            std::string text;
            for (std::size_t i = 0; i < reply.elements; ++i) {
                text += (i == 0 ? "" : "\n") + replyText(*reply.element[i]);
            }
            return text;
        }
        default:
            throw std::runtime_error("Redis answered an error: " +
                                     std::string(reply.str, reply.len));
    }
}

}  // namespace

RedisServer::RedisServer() : directory_(freshDirectory("redis")) {
    // Another program may take the chosen port before redis-server binds it: choose again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // redis-server cannot be given port 0.
        if (launch(freePort())) {
            return;
        }
    }
    throw std::runtime_error("redis-server did not start");
}

RedisServer::~RedisServer() = default;

std::string RedisServer::address() const {
    return "redis://127.0.0.1:" + std::to_string(port_);
}

bool RedisServer::launch(std::uint16_t port) {
    port_ = port;
    process_ = std::make_unique<ChildProcess>(
        kRedisServer,
        std::vector<std::string>{"--port", std::to_string(port), "--bind", "127.0.0.1", "--save",
                                 "", "--appendonly", "no", "--dir", directory_.string()});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Checking the process ends the wait early when redis-server exits, for instance because the
    // port was taken.
    while (std::chrono::steady_clock::now() < deadline && process_->running()) {
        if (const auto context = connectTo(port)) {
            const ReplyPointer reply(static_cast<redisReply*>(redisCommand(context.get(), "PING")));
            // PING is answered with a status reply. An error reply, as while Redis is still
            // loading, counts as not ready and is tried again.
            if (reply && reply->type == REDIS_REPLY_STATUS) {
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    process_.reset();
    return false;
}

// Does nothing when the server is already stopped. If it does not end in time, the process is kept
// and this throws.
void RedisServer::stop() {
    if (process_ && !process_->stop(SIGTERM, 30s)) {
        throw std::runtime_error("redis-server did not stop");
    }
    process_.reset();
}

void RedisServer::start() {
    // Tries the old port once, unlike the constructor, which may move on to another.
    if (!launch(port_)) {
        throw std::runtime_error("redis-server did not start again on its port");
    }
}

std::string RedisServer::command(const std::vector<std::string>& arguments) const {
    const auto context = connectTo(port_);
    if (!context) {
        throw std::runtime_error("cannot connect to redis-server");
    }
    // Passing lengths beside the pointers lets an argument hold spaces or null bytes. The pointers
    // borrow from `arguments`, which outlives the call.
    std::vector<const char*> pointers;
    std::vector<std::size_t> lengths;
    for (const auto& argument : arguments) {
        pointers.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    const ReplyPointer reply(static_cast<redisReply*>(redisCommandArgv(
        context.get(), static_cast<int>(pointers.size()), pointers.data(), lengths.data())));
    // hiredis returns null when the connection breaks or times out; an error sent by Redis is a
    // reply, and replyText throws for it.
    if (!reply) {
        throw std::runtime_error("redis-server did not answer");
    }
    return replyText(*reply);
}

}  // namespace corvane::test
