#include "relayd/AdminServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "metrics/Exposition.h"
#include "relayd/CompactJson.h"

namespace corvane::relayd {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

httpserver::HttpServerSettings adminSettings() {
    return {
        // A scraper or an orchestrator needs few connections; more are refused at accept. One
        // client address gets a quarter of them, so that a client holding connections open
        // cannot keep the load balancer's health checks out.
        .maxConnections = 16,
        .maxConnectionsPerAddress = 4,
        // Short, as a health check asks at once and gets its answer at once: a slot held by a
        // client that sends nothing, or sends its request slowly, is free again within seconds.
        .idleTimeout = 5s,
        .requestTimeout = 5s,
        .writeTimeout = 10s,
        // Its requests carry no body.
        .maxBodyBytes = 1024,
        .maxHeaderBytes = 8 * 1024,
        .firstReadBytes = 1024,
        .serverName = "relayd",
    };
}

httpserver::HttpAnswer jsonAnswer(http::status status, const nlohmann::json& body) {
    return {.status = status, .contentType = "application/json", .body = compactJson(body)};
}

struct AdminRoutes {
    AdminServer::ReadinessCheck readiness;
    AdminServer::MetricsText metrics;
    std::shared_ptr<const std::atomic<bool>> stopping;

    void answer(const std::shared_ptr<httpserver::HttpSession>& session) const {
        const auto& request = session->request();
        const auto target = request.target();
        const auto path = target.substr(0, target.find('?'));
        if (request.method() != http::verb::get) {
            auto refusal =
                jsonAnswer(http::status::method_not_allowed, {{"reason", "MethodNotAllowed"}});
            refusal.allow = "GET";
            session->answer(std::move(refusal));
        } else if ((path == "/healthz" || path == "/readyz") && stopping->load()) {
            session->answer(
                jsonAnswer(http::status::service_unavailable, {{"status", "stopping"}}));
        } else if (path == "/healthz") {
            session->answer(jsonAnswer(http::status::ok, {{"status", "up"}}));
        } else if (path == "/metrics") {
            session->answer({.status = http::status::ok,
                             .contentType = std::string(metrics::kExpositionContentType),
                             .body = metrics()});
        } else if (path == "/readyz") {
            askReadiness(session);
        } else {
            session->answer(jsonAnswer(http::status::not_found, {{"reason", "NotFound"}}));
        }
    }

    void askReadiness(const std::shared_ptr<httpserver::HttpSession>& session) const {
        // The work guard keeps the io_context running until the answer is back on the strand.
        readiness([session, work = asio::make_work_guard(session->executor())](Readiness now) {
            asio::post(session->executor(), [session, now = std::move(now)] {
                if (now.ready) {
                    session->answer(jsonAnswer(http::status::ok, {{"status", "ready"}}));
                    return;
                }
                session->answer(jsonAnswer(
                    http::status::service_unavailable,
                    {{"status", "not ready"}, {"reason", now.reason}, {"detail", now.detail}}));
            });
        });
    }
};

}  // namespace

Expected<std::unique_ptr<AdminServer>> AdminServer::open(asio::io_context& io,
                                                         const asio::ip::tcp::endpoint& endpoint,
                                                         ReadinessCheck readiness,
                                                         MetricsText metrics) {
    std::unique_ptr<AdminServer> server(new AdminServer());
    auto routes = std::make_shared<const AdminRoutes>(
        AdminRoutes{std::move(readiness), std::move(metrics), server->stopping_});
    auto opened = httpserver::HttpServer::open(
        io, endpoint, adminSettings(),
        [routes](const std::shared_ptr<httpserver::HttpSession>& session) {
            routes->answer(session);
        });
    if (!opened) {
        return Unexpected{opened.error()};
    }
    server->server_ = std::move(*opened);
    return server;
}

}  // namespace corvane::relayd
