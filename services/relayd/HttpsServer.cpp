#include "relayd/HttpsServer.h"

#include <cstdio>

namespace corvane::relayd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

net::ListenerSettings listenerSettings(const ServerSettings& settings) {
    return {.maxConnections = settings.maxConnections,
            .maxConnectionsPerAddress = settings.maxConnectionsPerAddress,
            .timeouts = settings.timeouts};
}

// Refusals come at most once a second, with their count, so a flood cannot flood the log.
void logRefusals(const net::Listener::Refusals& refusals) {
    if (refusals.overTotal > 0) {
        std::fprintf(stderr, "relayd: closed %zu connection(s) at accept: too many open\n",
                     refusals.overTotal);
    }
    if (refusals.overPerAddress > 0) {
        std::fprintf(stderr,
                     "relayd: closed %zu connection(s) at accept: too many open from one "
                     "address (the latest from %s)\n",
                     refusals.overPerAddress, refusals.lastAddress.to_string().c_str());
    }
}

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

Expected<std::unique_ptr<HttpsServer>> HttpsServer::open(asio::io_context& io,
                                                         const tcp::endpoint& endpoint,
                                                         std::shared_ptr<asio::ssl::context> tls,
                                                         const SessionContext& context) {
    std::unique_ptr<HttpsServer> server(new HttpsServer());
    server->tls_->context = std::move(tls);
    auto listener = net::Listener::open(
        io, endpoint, listenerSettings(context.settings),
        [sessions = server->sessions_, currentTls = server->tls_,
         &context](tcp::socket socket) -> std::shared_ptr<void> {
            auto sessionTls = [&] {
                const std::scoped_lock lock(currentTls->mutex);
                return currentTls->context;
            }();
            auto session =
                std::make_shared<HttpsSession>(std::move(socket), std::move(sessionTls), context);
            sessions->add(session);
            session->run();
            return session;
        },
        {}, logRefusals);
    if (!listener) {
        return Unexpected{Error{describe(listener.error())}};
    }
    server->listener_ = std::move(*listener);
    return server;
}

void HttpsServer::replaceTls(std::shared_ptr<asio::ssl::context> tls) {
    const std::scoped_lock lock(tls_->mutex);
    tls_->context = std::move(tls);
}

void HttpsServer::stop() {
    // Closing the sessions once the listener has stopped means no new one slips in after.
    listener_->stop([sessions = sessions_] { sessions->stopAll(); });
}

}  // namespace corvane::relayd
