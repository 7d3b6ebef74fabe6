/*
 * Joins a listener to the HTTP sessions it gives rise to. For each accepted socket the callback
 * made in open creates a session, notes it in a list and starts it; stop ends the listener first
 * and then the sessions still alive. The list and its mutex sit in an object that both callbacks
 * share, so neither needs the server itself. The list holds weak pointers and keeps no session
 * alive.
 */
#include "httpserver/HttpServer.h"

#include <utility>

namespace corvane::httpserver {

using boost::asio::ip::tcp;

Expected<std::unique_ptr<HttpServer>> HttpServer::open(boost::asio::io_context& io,
                                                       const tcp::endpoint& endpoint,
                                                       HttpServerSettings settings,
                                                       HttpSession::RequestHandler handler) {
    std::unique_ptr<HttpServer> server(new HttpServer());
    // The listener only carries the timeouts; the sessions apply them.
    const net::ListenerSettings listening{
        .executor = settings.executor,
        .maxConnections = settings.maxConnections,
        .maxConnectionsPerAddress = settings.maxConnectionsPerAddress,
        .timeouts = {.header = settings.requestTimeout, .idle = settings.idleTimeout}};
    // Shared by the sessions, which may outlive the server.
    auto shared = std::make_shared<const HttpServerSettings>(std::move(settings));
    auto onRequest = std::make_shared<const HttpSession::RequestHandler>(std::move(handler));
    auto listener = net::Listener::open(
        io, endpoint, listening,
        [sessions = server->sessions_, shared,
         onRequest](tcp::socket socket) -> std::shared_ptr<void> {
            auto session = std::make_shared<HttpSession>(std::move(socket), shared, onRequest);
            {
                const std::scoped_lock lock(sessions->mutex);
                // Ended sessions are dropped as new ones arrive, which keeps the list from growing
                // with every connection ever made.
                std::erase_if(sessions->open, [](const auto& open) { return open.expired(); });
                sessions->open.push_back(session);
            }
            // Run only once it is listed, so that stop can find it, and with the mutex released.
            session->run();
            return session;
        });
    if (!listener) {
        return Unexpected{Error{net::listenErrorText(listener.error())}};
    }
    server->listener_ = std::move(*listener);
    return server;
}

HttpServer::~HttpServer() = default;

void HttpServer::stop() {
    // Closing the sessions once the listener has stopped means no new one slips in after.
    listener_->stop([sessions = sessions_] {
        // Strong pointers are gathered under the mutex but used after it is released, so no
        // session's stop or destructor runs while it is held. A session that has already gone
        // fails to lock and is skipped.
        std::vector<std::shared_ptr<HttpSession>> open;
        {
            const std::scoped_lock lock(sessions->mutex);
            for (const auto& session : sessions->open) {
                if (auto alive = session.lock()) {
                    open.push_back(std::move(alive));
                }
            }
            sessions->open.clear();
        }
        for (const auto& session : open) {
            session->stop();
        }
    });
}

}  // namespace corvane::httpserver
