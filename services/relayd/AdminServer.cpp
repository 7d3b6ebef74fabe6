#include "relayd/AdminServer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <nlohmann/json.hpp>

#include "metrics/Exposition.h"
#include "relayd/CompactJson.h"
#include "wire/HttpConnection.h"

namespace corvane::relayd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A scraper or an orchestrator needs few connections; more are refused at accept. One client
// address gets a quarter of them, so that a client holding connections open cannot keep the
// load balancer's health checks out.
constexpr std::size_t kMaxConnections = 16;
constexpr std::size_t kMaxConnectionsPerAddress = 4;
// Short, as a health check asks at once and gets its answer at once: a slot held by a client
// that sends nothing, or sends its request slowly, is free again within seconds.
// The wait for a request's first byte, on a new or a kept-alive connection:
constexpr auto kIdleTimeout = 5s;
// From a request's first byte to its end (its header, and a body if one is sent):
constexpr auto kRequestTimeout = 5s;
constexpr auto kWriteTimeout = 10s;
// Its requests carry no body.
constexpr std::size_t kMaxBodyBytes = 1024;
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
// What the first read of a request asks for; Beast's parser reads the rest.
constexpr std::size_t kFirstAdminReadBytes = 1024;

constexpr net::ListenerSettings kSettings{
    .maxConnections = kMaxConnections,
    .maxConnectionsPerAddress = kMaxConnectionsPerAddress,
    .timeouts = {.header = kRequestTimeout, .idle = kIdleTimeout}};

}  // namespace

struct AdminServer::Callbacks {
    ReadinessCheck readiness;
    MetricsText metrics;
    std::shared_ptr<const std::atomic<bool>> stopping;
};

// One admin connection on its own strand: HTTP/1.1 requests one after the other.
class AdminSession : public std::enable_shared_from_this<AdminSession> {
  public:
    AdminSession(tcp::socket&& socket, std::shared_ptr<const AdminServer::Callbacks> callbacks)
        : connection_(std::move(socket)), callbacks_(std::move(callbacks)) {}

    void run() {
        asio::dispatch(connection_.executor(), [self = shared_from_this()] { self->read(); });
    }

    // Closes at once unless an answer is being made or written; then after it.
    void stop() {
        asio::dispatch(connection_.executor(), [self = shared_from_this()] {
            self->stopping_ = true;
            if (self->reading_) {
                self->connection_.lowest().cancel();
            }
        });
    }

  private:
    void read() {
        if (stopping_) {
            close();
            return;
        }
        reading_ = true;
        parser_.emplace();
        parser_->body_limit(kMaxBodyBytes);
        parser_->header_limit(kMaxHeaderBytes);
        if (connection_.bufferedBytes() > 0) {
            // A pipelined request is already here.
            readRestOfRequest();
            return;
        }
        // The wait for a request and the request itself are timed apart: once it has begun it
        // must be in within its own time-out, however slowly its bytes trickle in.
        connection_.lowest().expires_after(kIdleTimeout);
        connection_.readSomeIntoBuffer(
            kFirstAdminReadBytes,
            beast::bind_front_handler(&AdminSession::onFirstBytes, shared_from_this()));
    }

    void onFirstBytes(beast::error_code error, std::size_t) {
        if (error || stopping_) {
            reading_ = false;
            close();
            return;
        }
        readRestOfRequest();
    }

    void readRestOfRequest() {
        connection_.lowest().expires_after(kRequestTimeout);
        connection_.readRequest(
            *parser_, beast::bind_front_handler(&AdminSession::onRead, shared_from_this()));
    }

    void onRead(beast::error_code error, std::size_t) {
        reading_ = false;
        if (error || stopping_) {
            close();
            return;
        }
        const auto& request = parser_->get();
        keepAlive_ = request.keep_alive();
        const auto target = request.target();
        const auto path = target.substr(0, target.find('?'));
        if (request.method() != http::verb::get) {
            respond(http::status::method_not_allowed, "application/json",
                    compactJson({{"reason", "MethodNotAllowed"}}));
        } else if ((path == "/healthz" || path == "/readyz") && callbacks_->stopping->load()) {
            respond(http::status::service_unavailable, "application/json",
                    compactJson({{"status", "stopping"}}));
        } else if (path == "/healthz") {
            respond(http::status::ok, "application/json", compactJson({{"status", "up"}}));
        } else if (path == "/metrics") {
            respond(http::status::ok, std::string(metrics::kExpositionContentType),
                    callbacks_->metrics());
        } else if (path == "/readyz") {
            askReadiness();
        } else {
            respond(http::status::not_found, "application/json",
                    compactJson({{"reason", "NotFound"}}));
        }
    }

    void askReadiness() {
        // The work guard keeps the io_context running until the answer is back on the strand.
        callbacks_->readiness(
            [self = shared_from_this(),
             work = asio::make_work_guard(connection_.executor())](Readiness readiness) {
                asio::post(self->connection_.executor(), [self, readiness = std::move(readiness)] {
                    if (readiness.ready) {
                        self->respond(http::status::ok, "application/json",
                                      compactJson({{"status", "ready"}}));
                        return;
                    }
                    self->respond(http::status::service_unavailable, "application/json",
                                  compactJson({{"status", "not ready"},
                                               {"reason", readiness.reason},
                                               {"detail", readiness.detail}}));
                });
            });
    }

    void respond(http::status status, const std::string& contentType, std::string body) {
        const bool keepAlive = keepAlive_ && !stopping_;
        response_ = {status, parser_->get().version()};
        response_.set(http::field::server, "relayd");
        response_.set(http::field::content_type, contentType);
        response_.set(http::field::cache_control, "no-store");
        if (status == http::status::method_not_allowed) {
            response_.set(http::field::allow, "GET");
        }
        response_.keep_alive(keepAlive);
        response_.body() = std::move(body);
        response_.prepare_payload();
        connection_.lowest().expires_after(kWriteTimeout);
        connection_.write(response_, [self = shared_from_this(), keepAlive](beast::error_code error,
                                                                            std::size_t) {
            if (error || !keepAlive || self->stopping_) {
                self->close();
                return;
            }
            self->read();
        });
    }

    void close() { connection_.close(); }

    wire::PlainHttpConnection connection_;
    std::optional<wire::RequestParser> parser_;
    wire::StringResponse response_;
    const std::shared_ptr<const AdminServer::Callbacks> callbacks_;
    bool reading_ = false;
    bool keepAlive_ = false;
    bool stopping_ = false;
};

Expected<std::unique_ptr<AdminServer>> AdminServer::open(asio::io_context& io,
                                                         const tcp::endpoint& endpoint,
                                                         ReadinessCheck readiness,
                                                         MetricsText metrics) {
    std::unique_ptr<AdminServer> server(new AdminServer());
    // Shared by the sessions, which may outlive this object.
    auto callbacks = std::make_shared<const Callbacks>(
        Callbacks{std::move(readiness), std::move(metrics), server->stopping_});
    auto listener = net::Listener::open(
        io, endpoint, kSettings,
        [sessions = server->sessions_, callbacks](tcp::socket socket) -> std::shared_ptr<void> {
            auto session = std::make_shared<AdminSession>(std::move(socket), callbacks);
            {
                const std::scoped_lock lock(sessions->mutex);
                std::erase_if(sessions->open, [](const auto& open) { return open.expired(); });
                sessions->open.push_back(session);
            }
            session->run();
            return session;
        });
    if (!listener) {
        return Unexpected{Error{net::listenErrorText(listener.error())}};
    }
    server->listener_ = std::move(*listener);
    return server;
}

void AdminServer::stop() {
    // Closing the sessions once the listener has stopped means no new one slips in after.
    listener_->stop([sessions = sessions_] {
        std::vector<std::shared_ptr<AdminSession>> open;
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

}  // namespace corvane::relayd
