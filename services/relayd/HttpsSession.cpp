#include "relayd/HttpsSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "relayd/RelayRequest.h"

namespace corvane::relayd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace {

constexpr auto kHandshakeTimeout = 30s;
// How long a kept-alive connection may wait for its next request.
constexpr auto kIdleTimeout = 60s;
constexpr auto kTransferTimeout = 30s;
constexpr auto kCloseTimeout = 5s;
// A body over the limit but under this size is read and dropped before the 413 answer.
constexpr std::uint64_t kMaxDrainedBodyBytes = 1024 * 1024;

}  // namespace

HttpsSession::HttpsSession(asio::ip::tcp::socket&& socket, asio::ssl::context& tls,
                           PushForwarder& forwarder, const AccessLog& log)
    : stream_(std::move(socket), tls), forwarder_(forwarder), log_(log) {}

void HttpsSession::run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        if (self->stopping_) {
            self->closeNow();
            return;
        }
        beast::get_lowest_layer(self->stream_).expires_after(kHandshakeTimeout);
        self->stream_.async_handshake(asio::ssl::stream_base::server,
                                      beast::bind_front_handler(&HttpsSession::onHandshake, self));
    });
}

void HttpsSession::stop() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->onStop(); });
}

void HttpsSession::onStop() {
    stopping_ = true;
    if (phase_ == Phase::Handshake || isIdle()) {
        // Completes the pending handshake or read with operation_aborted.
        beast::get_lowest_layer(stream_).cancel();
    }
}

bool HttpsSession::isIdle() const {
    return phase_ == Phase::Reading && buffer_.size() == 0 && parser_ && !parser_->got_some();
}

void HttpsSession::onHandshake(beast::error_code error) {
    if (error || stopping_) {
        closeNow();
        return;
    }
    readHeader();
}

void HttpsSession::readHeader() {
    phase_ = Phase::Reading;
    parser_.emplace();
    // The header parser already refuses a declared length over this; the request limit is
    // applied once the header is in.
    parser_->body_limit(kMaxDrainedBodyBytes);
    bodyTooLarge_ = false;
    beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpsSession::onHeader, shared_from_this()));
}

void HttpsSession::onHeader(beast::error_code error, std::size_t) {
    started_ = std::chrono::steady_clock::now();
    const auto& request = parser_->get();
    method_ = std::string(request.method_string());
    target_ = std::string(request.target());
    if (error == http::error::body_limit) {
        // A declared length too large to read; the client may lose this answer to a reset.
        keepAlive_ = false;
        respond(RelayAnswer::refused(413, "RequestTooLarge"));
        return;
    }
    if (error) {
        closeNow();
        return;
    }
    keepAlive_ = request.keep_alive();
    const bool expectsContinue = beast::iequals(request[http::field::expect], "100-continue");
    if (const auto length = parser_->content_length(); length && *length > kMaxRequestBodyBytes) {
        // The connection is not reused after this answer.
        keepAlive_ = false;
        if (expectsContinue) {
            respond(RelayAnswer::refused(413, "RequestTooLarge"));
            return;
        }
        // Read the body before answering: closing with unread data would reset the
        // connection, and the client could lose the answer.
        bodyTooLarge_ = true;
        readBody();
        return;
    }
    parser_->body_limit(kMaxRequestBodyBytes);
    if (expectsContinue) {
        continue_ = {http::status::continue_, request.version()};
        beast::get_lowest_layer(stream_).expires_after(kTransferTimeout);
        http::async_write(stream_, continue_,
                          [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                              if (writeError) {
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
    beast::get_lowest_layer(stream_).expires_after(kTransferTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpsSession::onBody, shared_from_this()));
}

void HttpsSession::onBody(beast::error_code error, std::size_t) {
    if (error == http::error::body_limit || (!error && bodyTooLarge_)) {
        keepAlive_ = false;
        respond(RelayAnswer::refused(413, "RequestTooLarge"));
        return;
    }
    if (error) {
        closeNow();
        return;
    }
    handle();
}

void HttpsSession::handle() {
    phase_ = Phase::Handling;
    auto verdict = examineRelayRequest(method_, target_, parser_->get().body());
    if (auto* answer = std::get_if<RelayAnswer>(&verdict)) {
        respond(std::move(*answer));
        return;
    }
    // The push service's answer may take a while; curl's own timeouts bound it.
    beast::get_lowest_layer(stream_).expires_never();
    // The work guard keeps the io_context running until the answer is back on the strand,
    // even when relayd is shutting down and nothing else is pending.
    forwarder_.forward(std::get<Push>(std::move(verdict)),
                       [self = shared_from_this(),
                        work = asio::make_work_guard(stream_.get_executor())](RelayAnswer answer) {
                           asio::post(self->stream_.get_executor(),
                                      [self, answer = std::move(answer)]() mutable {
                                          self->respond(std::move(answer));
                                      });
                       });
}

void HttpsSession::respond(RelayAnswer answer) {
    phase_ = Phase::Writing;
    const bool keepAlive = keepAlive_ && !stopping_;
    response_ = {};
    response_.version(parser_ ? parser_->get().version() : 11);
    response_.result(answer.status);
    response_.set(http::field::server, "relayd");
    response_.set(http::field::content_type, "application/json");
    response_.set(http::field::cache_control, "no-store");
    if (answer.status == 405) {
        response_.set(http::field::allow, "POST");
    }
    response_.keep_alive(keepAlive);
    response_.body() = answer.body;
    response_.prepare_payload();
    answer_ = std::move(answer);
    beast::get_lowest_layer(stream_).expires_after(kTransferTimeout);
    http::async_write(
        stream_, response_,
        beast::bind_front_handler(&HttpsSession::onWrite, shared_from_this(), keepAlive));
}

void HttpsSession::onWrite(bool keepAlive, beast::error_code error, std::size_t) {
    log_.write(method_, target_, answer_.status, answer_.apnsId,
               std::chrono::steady_clock::now() - started_,
               error ? "answer not delivered: " + error.message() : answer_.logNote);
    if (error) {
        closeNow();
        return;
    }
    if (!keepAlive || stopping_) {
        shutDown();
        return;
    }
    readHeader();
}

void HttpsSession::shutDown() {
    phase_ = Phase::Closing;
    beast::get_lowest_layer(stream_).expires_after(kCloseTimeout);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->closeNow(); });
}

void HttpsSession::closeNow() {
    phase_ = Phase::Closing;
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace corvane::relayd
