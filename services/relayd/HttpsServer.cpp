/*
 * Ties a listener to TLS sessions: for an accepted socket, the handler set up in open() picks the
 * current TLS context, creates a session, registers it and runs it. The handler holds shared
 * pointers to the registry, the TLS slot and the draining flag instead of the server itself, so
 * replaceTls() and drain() reach it through that shared state. stop() ends the listener first and
 * then the registered sessions.
 */
#include "relayd/HttpsServer.h"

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
void logRefusals(const net::Listener::Refusals& refusals, const AccessLog& log) {
    // Both kinds can occur in one report, so each is logged on its own and a count of zero gives
    // no line.
    if (refusals.overTotal > 0) {
        log.message("error", "closed " + std::to_string(refusals.overTotal) +
                                 " connection(s) at accept: too many open");
    }
    if (refusals.overPerAddress > 0) {
        log.message("error", "closed " + std::to_string(refusals.overPerAddress) +
                                 " connection(s) at accept: too many open from one address "
                                 "(the latest from " +
                                 refusals.lastAddress.to_string() + ")");
    }
}

}  // namespace

Expected<std::unique_ptr<HttpsServer>> HttpsServer::open(asio::io_context& io,
                                                         const tcp::endpoint& endpoint,
                                                         std::shared_ptr<asio::ssl::context> tls,
                                                         const SessionContext& context) {
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<HttpsServer> server(new HttpsServer());
    server->tls_->context = std::move(tls);
    auto* metrics = context.metrics;
    auto listener = net::Listener::open(
        io, endpoint, listenerSettings(context.settings),
        [sessions = server->sessions_, currentTls = server->tls_, draining = server->draining_,
         &context, metrics](tcp::socket socket) -> std::shared_ptr<void> {
            // The pointer is copied under the lock and the session keeps its own reference, so a
            // later replaceTls() neither changes nor frees the context it uses.
            auto sessionTls = [&] {
                const std::scoped_lock lock(currentTls->mutex);
                return currentTls->context;
            }();
            if (metrics) {
                metrics->connectionOpened();
            }
            // The connection is closed when its session goes.
            std::shared_ptr<HttpsSession> session(
                new HttpsSession(std::move(socket), std::move(sessionTls), context, draining),
                [metrics](HttpsSession* ended) {
                    // Runs when the last reference goes, whichever holder drops it, so each opened
                    // connection is counted closed once, after the session's destructor has
                    // finished.
                    delete ended;
                    if (metrics) {
                        metrics->connectionClosed();
                    }
                });
            sessions->add(session);
            session->run();
            return session;
        },
        {},
        [metrics, &context](const net::Listener::Refusals& refusals) {
            logRefusals(refusals, context.log);
            if (metrics) {
                metrics->connectionsRefused("total", refusals.overTotal);
                metrics->connectionsRefused("per_address", refusals.overPerAddress);
            }
        });
    // On failure the half-built server is simply destroyed, and the caller gets the listener's
    // error as text.
    if (!listener) {
        return Unexpected{Error{net::listenErrorText(listener.error())}};
    }
    server->listener_ = std::move(*listener);
    return server;
}

void HttpsServer::replaceTls(std::shared_ptr<asio::ssl::context> tls) {
    // The same mutex as in the accept handler, which may be copying the pointer on another thread.
    const std::scoped_lock lock(tls_->mutex);
    tls_->context = std::move(tls);
}

void HttpsServer::stop() {
    // Closing the sessions once the listener has stopped means no new one slips in after.
    listener_->stop([sessions = sessions_] { sessions->stopAll(); });
}

}  // namespace corvane::relayd
