/*
 * Opens a listening socket and accepts connections in a loop, one accept at a time, starting a
 * session for each. open() does the steps that can fail, run() starts the loop and stop() ends it.
 * The loop, the retry timer and stop() share the acceptor's strand, so `stopping_` needs no lock.
 * Each pending handler holds a shared_ptr to the listener and so keeps it alive.
 */
#include "relayd/Listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "relayd/HttpsSession.h"

namespace corvane::relayd {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

// The timer takes its executor from `acceptor_`, which therefore has to be declared before it.
Listener::Listener(asio::io_context& io, asio::ssl::context& tls, PushForwarder& forwarder,
                   const AccessLog& log)
    : io_(io),
      acceptor_(asio::make_strand(io)),
      retryTimer_(acceptor_.get_executor()),
      tls_(tls),
      forwarder_(forwarder),
      log_(log) {}

std::shared_ptr<Listener> Listener::open(asio::io_context& io, const tcp::endpoint& endpoint,
                                         asio::ssl::context& tls, PushForwarder& forwarder,
                                         const AccessLog& log, std::string& error) {
    std::shared_ptr<Listener> listener(new Listener(io, tls, forwarder, log));
    auto& acceptor = listener->acceptor_;
    beast::error_code failure;
    // Reads `failure` by reference, so it must follow each step directly, before the next one
    // overwrites the code.
    const auto check = [&](std::string_view step) {
        if (failure) {
            error = std::string(step) + " " + endpoint.address().to_string() + ":" +
                    std::to_string(endpoint.port()) + ": " + failure.message();
        }
        return !failure;
    };
    acceptor.open(endpoint.protocol(), failure);
    if (!check("cannot open a socket for")) {
        return nullptr;
    }
    // Has to precede bind, or it has no effect on it.
    acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    if (!check("cannot set up")) {
        return nullptr;
    }
    acceptor.bind(endpoint, failure);
    if (!check("cannot bind")) {
        return nullptr;
    }
    acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (!check("cannot listen on")) {
        return nullptr;
    }
    return listener;
}

// Tells which port the system picked when port 0 was asked for; on failure the endpoint is a
// default one.
tcp::endpoint Listener::localEndpoint() const {
    beast::error_code ignored;
    return acceptor_.local_endpoint(ignored);
}

void Listener::run() {
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
}

void Listener::stop() {
    // The flag is set before the close and the cancel: the handlers these wake see it and return
    // instead of accepting again.
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        self->stopping_ = true;
        beast::error_code ignored;
        self->acceptor_.close(ignored);
        self->retryTimer_.cancel();
        self->sessions_.stopAll();
    });
}

void Listener::accept() {
    if (stopping_) {
        return;
    }
    acceptor_.async_accept(asio::make_strand(io_),
                           beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(beast::error_code error, tcp::socket socket) {
    // Comes before the error check, as closing the acceptor also ends the accept with an error,
    // which would otherwise start the retry timer.
    if (stopping_) {
        return;
    }
    if (error) {
        // A failed accept (e.g. out of descriptors) is not the listener's end; pause so that
        // it does not spin.
        retryTimer_.expires_after(std::chrono::milliseconds(100));
        // A cancelled wait also lands in accept(), which returns at once because stop() has set
        // the flag.
        retryTimer_.async_wait([self = shared_from_this()](beast::error_code) { self->accept(); });
        return;
    }
    auto session = std::make_shared<HttpsSession>(std::move(socket), tls_, forwarder_, log_);
    sessions_.add(session);
    session->run();
    accept();
}

}  // namespace corvane::relayd
