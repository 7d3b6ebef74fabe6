#include "relayd/HttpsServer.h"

#include "relayd/HttpsSession.h"

namespace corvane::relayd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The timeouts HttpsSession applies: the handshake, a kept-alive connection's wait for its
// next request (header included), and reading a body.
constexpr net::ListenerSettings kSettings{
    .timeouts = {.tlsHandshake = 30s, .header = 60s, .body = 30s, .idle = 60s}};

std::string describe(const net::ListenError& error) {
    const auto step = [&] {
        switch (error.step) {
            case net::ListenError::Step::open:
                return "cannot open a socket for";
            case net::ListenError::Step::configure:
                return "cannot set up";
            case net::ListenError::Step::bind:
                return "cannot bind";
            case net::ListenError::Step::listen:
                break;
        }
        return "cannot listen on";
    }();
    return std::string(step) + " " + error.endpoint.address().to_string() + ":" +
           std::to_string(error.endpoint.port()) + ": " + error.code.message();
}

}  // namespace

Expected<std::unique_ptr<HttpsServer>> HttpsServer::open(
    asio::io_context& io, const tcp::endpoint& endpoint, asio::ssl::context& tls,
    PushForwarder& forwarder, const AccessLog& log, RelayMetrics* metrics) {
    std::unique_ptr<HttpsServer> server(new HttpsServer());
    auto listener = net::Listener::open(
        io, endpoint, kSettings,
        [sessions = server->sessions_, &tls, &forwarder, &log,
         metrics](tcp::socket socket) -> std::shared_ptr<void> {
            if (metrics) {
                metrics->connectionOpened();
            }
            // The connection is closed when its session goes.
            std::shared_ptr<HttpsSession> session(
                new HttpsSession(std::move(socket), tls, forwarder, log, metrics),
                [metrics](HttpsSession* ended) {
                    delete ended;
                    if (metrics) {
                        metrics->connectionClosed();
                    }
                });
            sessions->add(session);
            session->run();
            return session;
        });
    if (!listener) {
        return Unexpected{Error{describe(listener.error())}};
    }
    server->listener_ = std::move(*listener);
    return server;
}

void HttpsServer::stop() {
    // Closing the sessions once the listener has stopped means no new one slips in after.
    listener_->stop([sessions = sessions_] { sessions->stopAll(); });
}

}  // namespace corvane::relayd
