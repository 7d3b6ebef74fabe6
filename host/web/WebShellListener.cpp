/*
 * Accepts TCP connections and starts a WebShellHttpSession for each. listen() must succeed before
 * run(), since doAccept() gives up on a closed acceptor; after that onAccept() and doAccept() call
 * each other in turn until stop(). Acceptor and retry timer share one strand, and pending handlers
 * keep the listener alive through shared_from_this().
 */
#include "web/WebShellListener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <chrono>

#include "web/WebShellHttpSession.h"
#include "web/WebShellLog.h"

namespace corvane {

namespace net = boost::asio;
using net::ip::tcp;

WebShellListener::WebShellListener(net::io_context& context)
    : context_(context),
      acceptor_(net::make_strand(context)),
      retryTimer_(acceptor_.get_executor()) {}

boost::system::error_code WebShellListener::listen(const tcp::endpoint& endpoint) {
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (!error) {
        acceptor_.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor_.bind(endpoint, error);
    }
    if (!error) {
        acceptor_.listen(net::socket_base::max_listen_connections, error);
    }
    if (!error) {
        // Read back from the socket, because the system picks the port when the endpoint asks for
        // port 0.
        port_ = acceptor_.local_endpoint(error).port();
    }
    if (error) {
        // A separate variable, so that closing does not overwrite the error being returned.
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }
    return error;
}

void WebShellListener::run(std::shared_ptr<WebShellState> state) {
    state_ = std::move(state);
    net::dispatch(acceptor_.get_executor(), boost::beast::bind_front_handler(
                                                &WebShellListener::doAccept, shared_from_this()));
}

void WebShellListener::stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        self->retryTimer_.cancel();
    });
}

void WebShellListener::doAccept() {
    if (!acceptor_.is_open()) {
        return;
    }
    // Each connection gets a strand of its own, which its session then runs on.
    acceptor_.async_accept(
        net::make_strand(context_),
        boost::beast::bind_front_handler(&WebShellListener::onAccept, shared_from_this()));
}

void WebShellListener::onAccept(boost::system::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || !acceptor_.is_open()) {
        return;
    }
    if (error) {
        reportWebShellFailure("accept", error);
        // A lasting error, such as having no file descriptors left, would otherwise repeat at once
        // in a busy loop.
        retryTimer_.expires_after(std::chrono::milliseconds(200));
        retryTimer_.async_wait(
            boost::beast::bind_front_handler(&WebShellListener::onRetry, shared_from_this()));
        return;
    }
    // Screen updates are small messages that must not wait for Nagle's algorithm.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<WebShellHttpSession>(std::move(socket), state_)->run();
    doAccept();
}

void WebShellListener::onRetry(boost::system::error_code error) {
    // Cancelling the timer in stop() arrives here as an error and ends the loop.
    if (!error) {
        doAccept();
    }
}

}  // namespace corvane
