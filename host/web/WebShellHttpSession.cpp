#include "web/WebShellHttpSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

#include "web/WebShellLog.h"
#include "web/WebShellPageMessage.h"
#include "web/WebShellSocketSession.h"
#include "web/WebShellState.h"

namespace corvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The shell serves GET requests only; a small limit keeps a stray upload from growing memory.
constexpr std::uint64_t kRequestBodyLimit = 4 * 1024;
// A browser keeps idle connections open; this bounds how long one may sit unused.
constexpr std::chrono::seconds kIdleTimeout{30};

}  // namespace

WebShellHttpSession::WebShellHttpSession(asio::ip::tcp::socket&& socket,
                                         std::shared_ptr<WebShellState> state)
    : connection_(std::move(socket)), state_(std::move(state)) {}

WebShellHttpSession::~WebShellHttpSession() {
    if (registration_) {
        state_->leaveHttp(*registration_);
    }
}

void WebShellHttpSession::run() {
    // The socket's executor is this connection's strand; everything below runs on it.
    asio::dispatch(connection_.executor(),
                   beast::bind_front_handler(&WebShellHttpSession::onStart, shared_from_this()));
}

void WebShellHttpSession::shutdown() {
    asio::post(connection_.executor(), [self = shared_from_this()] { self->doClose(); });
}

void WebShellHttpSession::onStart() {
    registration_ = state_->joinHttp(weak_from_this());
    if (!registration_) {
        doClose();
        return;
    }
    doRead();
}

void WebShellHttpSession::doRead() {
    parser_.emplace();
    parser_->body_limit(kRequestBodyLimit);
    connection_.lowest().expires_after(kIdleTimeout);
    connection_.readRequest(
        *parser_, beast::bind_front_handler(&WebShellHttpSession::onRead, shared_from_this()));
}

void WebShellHttpSession::onRead(boost::system::error_code error, std::size_t /*bytes*/) {
    if (error) {
        reportWebShellFailure("http read", error);
        doClose();
        return;
    }
    const WebShellRequest& request = parser_->get();
    if (!beast::websocket::is_upgrade(request)) {
        WebShellResponse response = state_->gate().respond(request);
        withLastMessage(response);
        doWrite(std::move(response));
        return;
    }
    if (auto refusal = state_->gate().refuseUpgrade(request)) {
        doWrite(std::move(*refusal));
        return;
    }
    // The WebSocket session takes the socket over; this session ends when the handler returns.
    std::make_shared<WebShellSocketSession>(connection_.releaseSocket(), state_)
        ->run(parser_->release());
}

// Only a page the gate chose to serve gets the message: what it admits to the page, it admits
// to the page's socket too, and the socket gets that same message on connecting.
void WebShellHttpSession::withLastMessage(WebShellResponse& response) {
    if (response.result() != http::status::ok ||
        !response[http::field::content_type].starts_with("text/html")) {
        return;
    }
    const auto message = state_->lastBroadcast();
    if (!message) {
        return;
    }
    auto filled = pageWithMessage({response.body().data(), response.body().size()}, *message);
    if (!filled) {
        return;
    }
    // The previous response has been written by now: a connection serves one request at a time.
    filledPage_ = std::move(*filled);
    response.body() = {filledPage_.data(), filledPage_.size()};
    response.prepare_payload();
}

void WebShellHttpSession::doWrite(WebShellResponse response) {
    response_ = std::move(response);
    const bool keepAlive = response_.keep_alive();
    connection_.write(response_, beast::bind_front_handler(&WebShellHttpSession::onWrite,
                                                           shared_from_this(), keepAlive));
}

void WebShellHttpSession::onWrite(bool keepAlive, boost::system::error_code error,
                                  std::size_t /*bytes*/) {
    if (error) {
        reportWebShellFailure("http write", error);
        doClose();
        return;
    }
    if (!keepAlive) {
        doClose();
        return;
    }
    doRead();
}

void WebShellHttpSession::doClose() {
    boost::system::error_code ignored;
    connection_.lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    connection_.lowest().close();
}

}  // namespace corvane
