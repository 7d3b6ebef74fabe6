#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "expected/Expected.h"
#include "net/Listener.h"
#include "relayd/HttpsSession.h"
#include "relayd/SessionRegistry.h"

namespace corvane::relayd {

// relayd's HTTPS side: accepts connections and gives each its own session on its own strand.
class HttpsServer {
  public:
    // The reason, naming the address, when it cannot be bound. `context` and what it refers
    // to must outlive the io_context's run.
    static Expected<std::unique_ptr<HttpsServer>> open(
        boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
        std::shared_ptr<boost::asio::ssl::context> tls, const SessionContext& context);

    boost::asio::ip::tcp::endpoint localEndpoint() const { return listener_->localEndpoint(); }

    void run() { listener_->start(); }
    // From now on every answer closes its connection ("Connection: close"), while connections
    // are still accepted and served: clients and a load balancer move to other instances
    // before stop() closes the idle ones. Callable from any thread.
    void drain() { draining_->store(true); }
    // Stops accepting and closes idle connections; requests under way are answered first.
    // Callable from any thread.
    void stop();

    // Connections accepted from now on use `tls`; open ones keep the context they began with.
    // Callable from any thread.
    void replaceTls(std::shared_ptr<boost::asio::ssl::context> tls);

  private:
    // The context new connections get; shared with the listener's handler.
    struct CurrentTls {
        std::mutex mutex;
        std::shared_ptr<boost::asio::ssl::context> context;
    };

    HttpsServer() = default;

    // Shared with the listener's handler, which may run after this object is gone.
    std::shared_ptr<SessionRegistry> sessions_ = std::make_shared<SessionRegistry>();
    std::shared_ptr<CurrentTls> tls_ = std::make_shared<CurrentTls>();
    std::shared_ptr<std::atomic<bool>> draining_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<net::Listener> listener_;
};

}  // namespace corvane::relayd
