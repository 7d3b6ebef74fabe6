/*
 * Runs the web shell's listening side and hands the host's messages to the state that all
 * connections share. Starting opens the port, builds the gate and the state from it, and only then
 * begins to accept; each accepted socket becomes an HTTP session holding that state. Sending goes
 * straight to the state, so before a successful start there is nothing to send to.
 */
#include "web/WebShellServer.h"

#include <boost/asio/error.hpp>
#include <chrono>

#include "net/ListenAddress.h"
#include "net/Listener.h"
#include "web/WebShellGate.h"
#include "web/WebShellHttpSession.h"
#include "web/WebShellLog.h"
#include "web/WebShellSecret.h"
#include "web/WebShellState.h"

namespace corvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One HTTP read (an idle browser connection waiting, then the request) has one deadline,
// which the HTTP session applies.
constexpr net::ListenerSettings kSettings{.acceptRetryDelay = std::chrono::milliseconds(200),
                                          .timeouts = {.header = std::chrono::seconds(30),
                                                       .body = std::chrono::seconds(30),
                                                       .idle = std::chrono::seconds(30)}};

void reportAcceptFailure(const boost::system::error_code& error) {
    reportWebShellFailure("accept", error);
}

}  // namespace

WebShellServer::WebShellServer(asio::io_context& context, Options options)
    : context_(context), options_(options) {}

WebShellServer::~WebShellServer() {
    stop();
}

boost::system::error_code WebShellServer::start() {
    // stop() leaves listener_ set, so a stopped server cannot be started again, while a start that
    // failed can be retried.
    if (listener_) {
        return asio::error::already_started;
    }
    auto secret = WebShellSecret::generate();
    if (!secret) {
        return boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
    // Set before any connection is accepted, and not changed afterwards.
    auto state = std::make_shared<std::shared_ptr<WebShellState>>();
    // The callback needs the state, the state needs the gate, and the gate needs the port, which
    // is known only after the bind when options_.port is 0. The callback therefore captures an
    // empty cell that is filled further down.
    auto listener = net::Listener::open(
        context_, net::ListenAddress::loopback(options_.port).endpoint(), kSettings,
        [state](tcp::socket socket) -> std::shared_ptr<void> {
            // Screen updates are small messages that must not wait for Nagle's algorithm.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<WebShellHttpSession>(std::move(socket), *state);
            session->run();
            return session;
        },
        reportAcceptFailure);
    if (!listener) {
        return listener.error().code;
    }
    // Must come before the gate is built, since port() returns 0 while listener_ is null.
    listener_ = std::move(*listener);
    WebShellGate gate{port(), std::move(*secret), options_.assets};
    // Read now, because the gate is moved into the state next.
    openAddress_ = gate.openAddress();
    state_ =
        std::make_shared<WebShellState>(std::move(gate), options_.limits, std::move(handlers_));
    *state = state_;
    // Last, so that the callback finds the cell filled.
    listener_->start();
    return {};
}

std::uint16_t WebShellServer::port() const {
    return listener_ ? listener_->localEndpoint().port() : 0;
}

// Handlers set early wait in handlers_ until start() moves them into the state; later ones go to
// the state directly.
void WebShellServer::setHandlers(WebShellHandlers handlers) {
    if (state_) {
        state_->setHandlers(std::move(handlers));
    } else {
        handlers_ = std::move(handlers);
    }
}

bool WebShellServer::send(WebClientId client, std::string message) {
    return state_ && state_->send(client, std::make_shared<const std::string>(std::move(message)));
}

void WebShellServer::broadcast(std::string message) {
    // A message broadcast before start() is dropped, and is not kept for later pages either.
    if (state_) {
        state_->broadcast(std::make_shared<const std::string>(std::move(message)));
    }
}

void WebShellServer::broadcastToOpenPages(std::string message) {
    if (state_) {
        state_->broadcastToOpenPages(std::make_shared<const std::string>(std::move(message)));
    }
}

// Also runs from the destructor, so it copes with a server that never started.
void WebShellServer::stop() {
    if (listener_) {
        listener_->stop();
    }
    if (state_) {
        state_->stop();
    }
}

}  // namespace corvane
