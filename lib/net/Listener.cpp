/*
 * Accepts TCP connections in a loop: accept() starts one asynchronous accept, and onAccept() deals
 * with its result and starts the next one, or goes through the retry timer after an error. open()
 * sets the socket up synchronously; start() and stop() dispatch onto the acceptor's executor,
 * where the accept and timer handlers run too, so their shared state has no lock. Under a
 * connection cap, a new socket is weighed against the connections still alive, then handed on, or
 * closed and reported. stopped_ ends the loop, and pending operations keep the listener alive
 * through a shared_ptr.
 */
#include "net/Listener.h"

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <utility>

namespace corvane::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Each call for ownStrand makes a new strand, so the acceptor and each accepted socket get
// separate ones.
asio::any_io_executor executorFor(asio::io_context& context, ConnectionExecutor kind) {
    if (kind == ConnectionExecutor::ownStrand) {
        return asio::make_strand(context);
    }
    return context.get_executor();
}

}  // namespace

// Both timers take the acceptor's executor instead of calling executorFor() again, which would
// give them strands of their own and let their handlers run alongside the acceptor's. This needs
// acceptor_ to be declared before them.
Listener::Listener(asio::io_context& context, ListenerSettings settings, AcceptHandler onAccept,
                   AcceptErrorHandler onAcceptError, RefusalHandler onRefused)
    : context_(context),
      settings_(settings),
      acceptor_(executorFor(context, settings.executor)),
      retryTimer_(acceptor_.get_executor()),
      onAccept_(std::move(onAccept)),
      onAcceptError_(std::move(onAcceptError)),
      onRefused_(std::move(onRefused)),
      reportTimer_(acceptor_.get_executor()) {}

Expected<std::shared_ptr<Listener>, ListenError> Listener::open(
    asio::io_context& context, const tcp::endpoint& endpoint, ListenerSettings settings,
    AcceptHandler onAccept, AcceptErrorHandler onAcceptError, RefusalHandler onRefused) {
    // The constructor is private, out of std::make_shared's reach. A shared_ptr must own the
    // listener before start() or stop(), as both call shared_from_this().
    std::shared_ptr<Listener> listener(new Listener(
        context, settings, std::move(onAccept), std::move(onAcceptError), std::move(onRefused)));
    auto& acceptor = listener->acceptor_;
    boost::system::error_code code;
    // `code` is captured by reference and so holds the failed step's error when this runs; close()
    // gets a variable of its own so as not to overwrite it.
    const auto failed = [&](ListenError::Step step) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return Unexpected{ListenError{step, endpoint, code}};
    };
    acceptor.open(endpoint.protocol(), code);
    if (code) {
        return failed(ListenError::Step::open);
    }
    // Has to come before bind(), which is where the option takes effect.
    acceptor.set_option(asio::socket_base::reuse_address(true), code);
    if (code) {
        return failed(ListenError::Step::configure);
    }
    acceptor.bind(endpoint, code);
    if (code) {
        return failed(ListenError::Step::bind);
    }
    acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        return failed(ListenError::Step::listen);
    }
    return listener;
}

// For a listener opened on port 0, this gives the port the system chose. If the query fails, the
// endpoint is a default one.
tcp::endpoint Listener::localEndpoint() const {
    boost::system::error_code ignored;
    return acceptor_.local_endpoint(ignored);
}

void Listener::start() {
    asio::dispatch(acceptor_.get_executor(),
                   std::bind_front(&Listener::accept, shared_from_this()));
}

void Listener::stop(std::function<void()> afterStop) {
    asio::dispatch(acceptor_.get_executor(),
                   [self = shared_from_this(), afterStop = std::move(afterStop)] {
                       // Set before close(): an accept that has already completed may have its
                       // handler queued without an error, and only this flag keeps onAccept() from
                       // handing that socket on.
                       self->stopped_ = true;
                       boost::system::error_code ignored;
                       self->acceptor_.close(ignored);
                       self->retryTimer_.cancel();
                       self->reportTimer_.cancel();
                       // The cancelled timer will not report the refusals counted since the last
                       // report, so they go out here.
                       self->report();
                       if (afterStop) {
                           afterStop();
                       }
                   });
}

void Listener::accept() {
    if (stopped_) {
        return;
    }
    // The executor given here becomes the new socket's; the handler itself still runs on the
    // acceptor's.
    acceptor_.async_accept(executorFor(context_, settings_.executor),
                           std::bind_front(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(boost::system::error_code error, tcp::socket socket) {
    if (stopped_) {
        return;
    }
    if (error) {
        if (onAcceptError_) {
            onAcceptError_(error);
        }
        retryTimer_.expires_after(settings_.acceptRetryDelay);
        retryTimer_.async_wait(std::bind_front(&Listener::onRetry, shared_from_this()));
        return;
    }
    if (!tracking()) {
        // Without a cap the returned object is not kept, so the connection has to keep itself
        // alive.
        onAccept_(std::move(socket));
        accept();
        return;
    }
    boost::system::error_code peerError;
    const auto client = socket.remote_endpoint(peerError).address();
    if (peerError) {
        // Gone before it was accepted: nothing to serve, nothing to count.
        boost::system::error_code ignored;
        socket.close(ignored);
    } else if (const auto cap = capReached(client); cap != Cap::none) {
        // Closing at once tells the client to go away, where leaving it in the backlog would
        // keep it waiting without an answer.
        boost::system::error_code ignored;
        socket.close(ignored);
        refused(cap, client);
    } else if (auto connection = onAccept_(std::move(socket))) {
        // Only a weak_ptr is kept, so the list never prolongs a connection. When the handler
        // returns null, nothing is counted.
        connections_.push_back({std::move(connection), clientNetwork(client)});
    }
    accept();
}

void Listener::onRetry(boost::system::error_code error) {
    if (!error) {
        accept();
    }
}

bool Listener::tracking() const {
    return settings_.maxConnections || settings_.maxConnectionsPerAddress;
}

// Counting the live connections at each accept costs a pass over at most the cap, and needs no
// word from the connections when they end.
Listener::Cap Listener::capReached(const asio::ip::address& client) {
    // Ended connections go first, so that the size is the number alive. With maxConnections 2 and
    // two alive, the third client gets Cap::total; that cap is tested first, so a client over both
    // counts as overTotal.
    std::erase_if(connections_,
                  [](const Tracked& tracked) { return tracked.connection.expired(); });
    if (settings_.maxConnections && connections_.size() >= *settings_.maxConnections) {
        return Cap::total;
    }
    if (settings_.maxConnectionsPerAddress) {
        const auto network = clientNetwork(client);
        const auto fromClient =
            std::count_if(connections_.begin(), connections_.end(),
                          [&](const Tracked& tracked) { return tracked.network == network; });
        if (static_cast<std::size_t>(fromClient) >= *settings_.maxConnectionsPerAddress) {
            return Cap::perAddress;
        }
    }
    return Cap::none;
}

void Listener::refused(Cap cap, const asio::ip::address& client) {
    ++(cap == Cap::total ? unreported_.overTotal : unreported_.overPerAddress);
    unreported_.lastAddress = client;
    // With an interval of 1000 ms and refusals at 0, 300 and 700 ms, the first is reported at once
    // and the other two together at 1000 ms. If none follow by 2000 ms, onReportDue() clears
    // reportDue_ and the timer rests.
    if (reportDue_) {
        return;  // the timer reports it with the others
    }
    report();
    reportDue_ = true;
    reportTimer_.expires_after(settings_.refusalReportInterval);
    reportTimer_.async_wait(std::bind_front(&Listener::onReportDue, shared_from_this()));
}

void Listener::onReportDue(boost::system::error_code error) {
    if (error || stopped_) {
        return;
    }
    if (unreported_.overTotal + unreported_.overPerAddress == 0) {
        reportDue_ = false;  // quiet for a whole interval: the next refusal is reported at once
        return;
    }
    report();
    reportTimer_.expires_after(settings_.refusalReportInterval);
    reportTimer_.async_wait(std::bind_front(&Listener::onReportDue, shared_from_this()));
}

void Listener::report() {
    if (unreported_.overTotal + unreported_.overPerAddress == 0) {
        return;
    }
    if (onRefused_) {
        onRefused_(unreported_);
    }
    unreported_ = {};
}

}  // namespace corvane::net
