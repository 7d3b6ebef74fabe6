#include "relayd/HttpsSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "relayd/RelayRequest.h"

namespace corvane::relayd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace {

constexpr auto kCloseTimeout = 5s;
// After a 413 the rest of the request is read and thrown away for at most this long and this
// much, so that closing does not reset the connection before the client has read the answer.
constexpr auto kDrainTimeout = 10s;
constexpr std::size_t kMaxDrainedBytes = 8 * 1024 * 1024;
// What the first read of a request asks for; Beast's parser reads the rest.
constexpr std::size_t kFirstReadBytes = 4096;

std::chrono::milliseconds orForever(std::optional<std::chrono::milliseconds> timeout) {
    return timeout.value_or(std::chrono::hours(24 * 365));
}

}  // namespace

HttpsSession::HttpsSession(asio::ip::tcp::socket&& socket, std::shared_ptr<asio::ssl::context> tls,
                           const SessionContext& context,
                           std::shared_ptr<const std::atomic<bool>> draining)
    : tls_(std::move(tls)),
      connection_(std::move(socket), *tls_),
      context_(context),
      draining_(std::move(draining)),
      peer_(connection_.peerAddress()) {}

void HttpsSession::run() {
    asio::dispatch(connection_.executor(), [self = shared_from_this()] {
        if (self->stopping_) {
            self->closeNow();
            return;
        }
        self->connection_.lowest().expires_after(
            orForever(self->context_.settings.timeouts.tlsHandshake));
        self->connection_.tlsHandshake(beast::bind_front_handler(&HttpsSession::onHandshake, self));
    });
}

void HttpsSession::stop() {
    asio::dispatch(connection_.executor(), [self = shared_from_this()] { self->onStop(); });
}

void HttpsSession::onStop() {
    stopping_ = true;
    // Nothing complete to answer: a handshake, a request still arriving (or none yet), or the
    // rest of a refused one. Closing (rather than cancelling) also ends a read whose bytes
    // had already arrived, which a composed read would otherwise follow with another.
    if (phase_ == Phase::Handshake || phase_ == Phase::Reading || phase_ == Phase::Draining) {
        closeNow();
    }
}

void HttpsSession::onHandshake(beast::error_code error) {
    if (error || stopping_) {
        closeNow();
        return;
    }
    readHeader();
}

// Waiting for a request and reading its header are timed apart: a connection may wait idle
// for its next request for the idle time-out, but once a request has begun its header must be
// in within the header time-out, however slowly its bytes trickle in.
void HttpsSession::readHeader() {
    phase_ = Phase::Reading;
    parser_.emplace();
    // A declared length over the limit already fails the header; a chunked body fails at the
    // chunk that crosses it, before its bytes are stored.
    parser_->body_limit(kMaxRequestBodyBytes);
    if (connection_.bufferedBytes() > 0) {
        // A pipelined request is already here.
        readRestOfHeader();
        return;
    }
    connection_.lowest().expires_after(orForever(context_.settings.timeouts.idle));
    connection_.readSomeIntoBuffer(
        kFirstReadBytes,
        beast::bind_front_handler(&HttpsSession::onFirstBytes, shared_from_this()));
}

void HttpsSession::onFirstBytes(beast::error_code error, std::size_t) {
    if (error || stopping_) {
        closeNow();
        return;
    }
    readRestOfHeader();
}

void HttpsSession::readRestOfHeader() {
    connection_.lowest().expires_after(orForever(context_.settings.timeouts.header));
    connection_.readHeader(*parser_,
                           beast::bind_front_handler(&HttpsSession::onHeader, shared_from_this()));
}

void HttpsSession::onHeader(beast::error_code error, std::size_t) {
    started_ = std::chrono::steady_clock::now();
    const auto& request = parser_->get();
    method_ = std::string(request.method_string());
    target_ = std::string(request.target());
    if (error == http::error::body_limit) {
        refuseTooLarge();
        return;
    }
    if (error || stopping_) {
        closeNow();
        return;
    }
    keepAlive_ = request.keep_alive();
    if (beast::iequals(request[http::field::expect], "100-continue")) {
        continue_ = {http::status::continue_, request.version()};
        connection_.lowest().expires_after(orForever(context_.settings.timeouts.body));
        connection_.write(continue_,
                          [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                              if (writeError || self->stopping_) {
                                  self->closeNow();
                                  return;
                              }
                              self->readBody();
                          });
        return;
    }
    readBody();
}

void HttpsSession::readBody() {
    connection_.lowest().expires_after(orForever(context_.settings.timeouts.body));
    connection_.readRequest(*parser_,
                            beast::bind_front_handler(&HttpsSession::onBody, shared_from_this()));
}

void HttpsSession::onBody(beast::error_code error, std::size_t) {
    if (error == http::error::body_limit) {
        refuseTooLarge();
        return;
    }
    if (error) {
        closeNow();
        return;
    }
    handle();
}

void HttpsSession::refuseTooLarge() {
    // Answered at once: the body is not read into memory, and the connection is not reused.
    keepAlive_ = false;
    drainAfterAnswer_ = true;
    respond(RelayAnswer::refused(413, "RequestTooLarge"));
}

void HttpsSession::handle() {
    phase_ = Phase::Handling;
    auto examined = examineRelayRequest(method_, target_, parser_->get().body());
    if (auto* answer = std::get_if<RelayAnswer>(&examined)) {
        respond(std::move(*answer));
        return;
    }
    // The limit store and the push service may take a while; their own timeouts bound them.
    connection_.lowest().expires_never();
    auto push = std::get<Push>(std::move(examined));
    const auto& request = parser_->get();
    std::vector<std::string_view> forwardedFor;
    for (auto [field, end] = request.equal_range("X-Forwarded-For"); field != end; ++field) {
        forwardedFor.push_back(field->value());
    }
    const auto& limits = context_.settings.limits;
    std::vector<Bucket> buckets;
    std::vector<std::string_view> limitNames;  // for each bucket, the limit it enforces
    if (limits.perAddress) {
        const auto client = clientAddress(peer_, forwardedFor, context_.settings.trustedProxies);
        buckets.push_back({"address:" + clientBucketKey(client), *limits.perAddress});
        limitNames.push_back("address");
    }
    if (limits.perDevice) {
        buckets.push_back({"device:" + push.deviceToken, *limits.perDevice});
        limitNames.push_back("device");
    }
    if (buckets.empty()) {
        forward(std::move(push));
        return;
    }
    // The work guard keeps the io_context running until the verdict is back on the strand,
    // even when relayd is shutting down and nothing else is pending.
    context_.limits.take(
        std::move(buckets),
        [self = shared_from_this(), work = asio::make_work_guard(connection_.executor()),
         push = std::move(push), limitNames = std::move(limitNames)](LimitVerdict verdict) mutable {
            asio::post(self->connection_.executor(),
                       [self, push = std::move(push), limitNames = std::move(limitNames),
                        verdict]() mutable {
                           self->onLimitVerdict(std::move(push), limitNames, verdict);
                       });
        });
}

void HttpsSession::onLimitVerdict(Push push, const std::vector<std::string_view>& limitNames,
                                  LimitVerdict verdict) {
    switch (verdict.outcome) {
        case LimitVerdict::Outcome::allowed:
            forward(std::move(push));
            return;
        case LimitVerdict::Outcome::limited: {
            auto answer = RelayAnswer::refused(429, "TooManyRequests");
            answer.retryAfter = verdict.retryAfter;
            const auto limit = limitNames.at(verdict.emptyBucket);
            answer.logNote = "limit per " + std::string(limit) + " reached";
            if (context_.metrics) {
                context_.metrics->limitRefused(limit);
            }
            respond(std::move(answer));
            return;
        }
        case LimitVerdict::Outcome::unavailable:
            break;
    }
    auto answer = RelayAnswer::refused(503, "LimitsUnavailable");
    answer.logNote = "the limits store cannot be reached and relayd fails closed";
    respond(std::move(answer));
}

void HttpsSession::forward(Push push) {
    // The work guard keeps the io_context running until the answer is back on the strand,
    // even when relayd is shutting down and nothing else is pending.
    context_.forwarder.forward(
        std::move(push),
        [self = shared_from_this(),
         work = asio::make_work_guard(connection_.executor())](RelayAnswer answer) {
            asio::post(self->connection_.executor(), [self, answer = std::move(answer)]() mutable {
                self->respond(std::move(answer));
            });
        });
}

void HttpsSession::respond(RelayAnswer answer) {
    phase_ = Phase::Writing;
    const bool keepAlive = keepAlive_ && !stopping_ && !draining_->load();
    response_ = {};
    response_.version(parser_ ? parser_->get().version() : 11);
    response_.result(answer.status);
    response_.set(http::field::server, "relayd");
    response_.set(http::field::content_type, "application/json");
    response_.set(http::field::cache_control, "no-store");
    if (answer.status == 405) {
        response_.set(http::field::allow, "POST");
    }
    if (answer.retryAfter) {
        response_.set(http::field::retry_after, std::to_string(answer.retryAfter->count()));
    }
    response_.keep_alive(keepAlive);
    response_.body() = answer.body;
    response_.prepare_payload();
    answer_ = std::move(answer);
    connection_.lowest().expires_after(orForever(context_.settings.timeouts.body));
    connection_.write(response_, beast::bind_front_handler(&HttpsSession::onWrite,
                                                           shared_from_this(), keepAlive));
}

void HttpsSession::onWrite(bool keepAlive, beast::error_code error, std::size_t) {
    context_.log.write(method_, target_, answer_.status, answer_.apnsId,
                       std::chrono::steady_clock::now() - started_,
                       error ? "answer not delivered: " + error.message() : answer_.logNote);
    if (context_.metrics) {
        context_.metrics->requestAnswered(answer_.status, answer_.reason,
                                          std::chrono::steady_clock::now() - started_);
    }
    if (error) {
        closeNow();
        return;
    }
    if (drainAfterAnswer_) {
        drain();
        return;
    }
    if (!keepAlive || stopping_) {
        shutDown();
        return;
    }
    readHeader();
}

// Closing a socket with unread bytes resets the connection, and a reset can destroy the
// answer before the client has read it. So the write side is shut down (the client sees the
// end of the answer) and what the client still sends is read as raw TCP bytes, never
// decrypted nor parsed, until it closes or a bound is reached.
void HttpsSession::drain() {
    if (stopping_) {
        closeNow();
        return;
    }
    phase_ = Phase::Draining;
    parser_.reset();
    connection_.discardBuffer();
    beast::error_code ignored;
    connection_.lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    drainBuffer_ = std::make_unique<std::array<char, 8192>>();
    drainedBytes_ = 0;
    connection_.lowest().expires_after(kDrainTimeout);
    connection_.readSomeFromSocket(
        asio::buffer(*drainBuffer_),
        beast::bind_front_handler(&HttpsSession::onDrained, shared_from_this()));
}

void HttpsSession::onDrained(beast::error_code error, std::size_t bytes) {
    drainedBytes_ += bytes;
    if (error || stopping_ || drainedBytes_ >= kMaxDrainedBytes) {
        closeNow();
        return;
    }
    // The deadline set when draining began still runs: the whole drain is bounded.
    connection_.readSomeFromSocket(
        asio::buffer(*drainBuffer_),
        beast::bind_front_handler(&HttpsSession::onDrained, shared_from_this()));
}

void HttpsSession::shutDown() {
    phase_ = Phase::Closing;
    connection_.lowest().expires_after(kCloseTimeout);
    connection_.tlsShutdown([self = shared_from_this()](beast::error_code) { self->closeNow(); });
}

void HttpsSession::closeNow() {
    phase_ = Phase::Closing;
    connection_.close();
}

}  // namespace corvane::relayd
