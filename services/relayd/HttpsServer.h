#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "expected/Expected.h"
#include "net/Listener.h"
#include "relayd/AccessLog.h"
#include "relayd/PushForwarder.h"
#include "relayd/RelayMetrics.h"
#include "relayd/SessionRegistry.h"

namespace corvane::relayd {

// relayd's HTTPS side: accepts connections and gives each its own session on its own strand.
class HttpsServer {
  public:
    // The reason, naming the address, when it cannot be bound. `metrics`, when given, counts
    // the open connections and the answered requests.
    static Expected<std::unique_ptr<HttpsServer>> open(
        boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
        boost::asio::ssl::context& tls, PushForwarder& forwarder, const AccessLog& log,
        RelayMetrics* metrics = nullptr);

    boost::asio::ip::tcp::endpoint localEndpoint() const { return listener_->localEndpoint(); }

    void run() { listener_->start(); }
    // Stops accepting and closes idle connections; requests under way are answered first.
    // Callable from any thread.
    void stop();

  private:
    HttpsServer() = default;

    // Shared with the listener's handler, which may run after this object is gone.
    std::shared_ptr<SessionRegistry> sessions_ = std::make_shared<SessionRegistry>();
    std::shared_ptr<net::Listener> listener_;
};

}  // namespace corvane::relayd
