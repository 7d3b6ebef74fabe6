/*
 * Runs an accept loop on one TCP acceptor. Opening binds and listens synchronously and yields a
 * listener or an error text; after start, each accepted socket goes to the handler before the next
 * accept is armed, so one accept is pending at a time. A failed accept re-arms through a timer
 * instead. Pending operations hold a shared pointer to the listener, which keeps it alive until
 * they complete.
 */
#include "pushd/Listener.h"

#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>

#include "pushd/Log.h"

namespace corvane::pushd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(asio::io_context& context, AcceptHandler onAccept)
    : context_(context), acceptor_(context), retryTimer_(context), onAccept_(std::move(onAccept)) {}

std::shared_ptr<Listener> Listener::open(asio::io_context& context, const tcp::endpoint& endpoint,
                                         AcceptHandler onAccept, std::string& error) {
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<Listener> listener(new Listener(context, std::move(onAccept)));
    boost::system::error_code failure;
    auto& acceptor = listener->acceptor_;
    acceptor.open(endpoint.protocol(), failure);
    if (!failure) {
        acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    }
    if (!failure) {
        acceptor.bind(endpoint, failure);
    }
    if (!failure) {
        acceptor.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        error = "cannot listen on " + endpoint.address().to_string() + ":" +
                std::to_string(endpoint.port()) + ": " + failure.message();
        return nullptr;
    }
    return listener;
}

tcp::endpoint Listener::localEndpoint() const {
    boost::system::error_code failure;
    return acceptor_.local_endpoint(failure);
}

void Listener::start() {
    doAccept();
}

void Listener::stop() {
    stopped_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
}

void Listener::doAccept() {
    // Every socket shares the one thread of the io_context, like the state its handlers touch.
    acceptor_.async_accept(
        context_,
        [self = shared_from_this()](const boost::system::error_code& failure, tcp::socket socket) {
            self->onAccept(failure, std::move(socket));
        });
}

void Listener::onAccept(const boost::system::error_code& failure, tcp::socket socket) {
    // Closing the acceptor completes the pending accept with an error; without this check that
    // would be logged and start a retry.
    if (stopped_) {
        return;
    }
    if (failure) {
        // Out of descriptors or a similar passing trouble: wait a little instead of spinning.
        logLine("accept failed: " + failure.message());
        retryTimer_.expires_after(std::chrono::milliseconds(100));
        retryTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
            // Cancelling cannot recall a wait that has already expired and is queued with success,
            // so the flag is checked too.
            if (!e && !self->stopped_) {
                self->doAccept();
            }
        });
        return;
    }
    onAccept_(std::move(socket));
    doAccept();
}

}  // namespace corvane::pushd
