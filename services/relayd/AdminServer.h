#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "expected/Expected.h"
#include "httpserver/HttpServer.h"

namespace corvane::relayd {

// Whether relayd can do its work now, and if not, why: a reason such as
// "PushServiceUnreachable" and a detail in words.
struct Readiness {
    bool ready = false;
    std::string reason;
    std::string detail;
};

// The operator's side of relayd, in plain HTTP/1.1 for a local Prometheus or orchestrator:
// GET /healthz (the process is up), GET /readyz (200 or 503 by the readiness check) and
// GET /metrics (the Prometheus text format). It knows nothing of relayd's internals: both
// answers come from the callbacks it is given. The HTTP/1.1 connections are lib/httpserver's.
class AdminServer {
  public:
    // Calls `answer` once, from any thread, with the readiness now.
    using ReadinessCheck = std::function<void(std::function<void(Readiness)> answer)>;
    // The metrics in the Prometheus text format.
    using MetricsText = std::function<std::string()>;

    // The reason, naming the address, when it cannot be bound.
    static Expected<std::unique_ptr<AdminServer>> open(
        boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
        ReadinessCheck readiness, MetricsText metrics);

    boost::asio::ip::tcp::endpoint localEndpoint() const { return server_->localEndpoint(); }

    void run() { server_->start(); }
    // From now on /healthz and /readyz answer 503 {"status":"stopping"}, so that a load
    // balancer takes this instance out of rotation before it stops. Callable from any thread.
    void announceStopping() { stopping_->store(true); }
    // Stops accepting and closes every connection, after the answer under way if there is one.
    // Callable from any thread.
    void stop() { server_->stop(); }

  private:
    AdminServer() = default;

    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<httpserver::HttpServer> server_;
};

}  // namespace corvane::relayd
