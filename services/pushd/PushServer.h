#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "expected/Expected.h"
#include "net/ListenAddress.h"
#include "net/Listener.h"
#include "pushd/Closable.h"
#include "pushd/ConnectionLimits.h"
#include "pushd/Environment.h"
#include "pushd/ServiceState.h"
#include "pushd/TlsContexts.h"

namespace corvane::pushd {

// The push service: the provider API and the device channel listeners, the state they share,
// and the live connections, which it closes cleanly on stop. Runs on one thread.
class PushServer {
  public:
    PushServer(boost::asio::io_context& context, TlsContexts tls, ServiceState& state,
               ConnectionLimits limits = {});

    // Binds the addresses and starts accepting; the reason when one cannot be bound. `provider`
    // is the development provider API, `production` the production one when there is one.
    Expected<void> start(const net::ListenAddress& provider, const net::ListenAddress& device,
                         const std::optional<net::ListenAddress>& production = std::nullopt);
    boost::asio::ip::tcp::endpoint providerEndpoint() const;
    boost::asio::ip::tcp::endpoint deviceEndpoint() const;
    // None when there is no production provider API.
    std::optional<boost::asio::ip::tcp::endpoint> productionEndpoint() const;

    // Stops accepting, closes every connection (GOAWAY, WebSocket close) and, should a peer
    // not answer, stops the io_context after a grace period.
    void stop();

  private:
    Expected<std::shared_ptr<net::Listener>> openProviderListener(const net::ListenAddress& address,
                                                                  Environment environment);
    void track(const std::shared_ptr<Closable>& connection);
    void waitForConnections();

    boost::asio::io_context& context_;
    TlsContexts tls_;
    ServiceState& state_;
    ConnectionLimits limits_;
    std::shared_ptr<net::Listener> providerListener_;
    std::shared_ptr<net::Listener> productionListener_;
    std::shared_ptr<net::Listener> deviceListener_;
    std::vector<std::weak_ptr<Closable>> connections_;
    boost::asio::steady_timer graceTimer_;
    std::chrono::steady_clock::time_point graceDeadline_;
    bool stopped_ = false;
};

}  // namespace corvane::pushd
