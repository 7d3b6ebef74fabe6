#include "pushd/PushServer.h"

#include "pushd/DeviceSession.h"
#include "pushd/Log.h"
#include "pushd/ProviderConnection.h"

namespace corvane::pushd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// Peers that answer GOAWAY or the WebSocket close do so within milliseconds; those that do not
// are cut off here, early enough that pushd is gone within 3 s of the signal.
constexpr auto kShutdownGrace = std::chrono::seconds(2);
// At this interval, the 2 s of grace allow about a hundred polls.
constexpr auto kShutdownPoll = std::chrono::milliseconds(20);

// Both listeners share the one thread of the io_context, like the state their connections
// touch. The timeouts are those the connections apply.
net::ListenerSettings providerSettings(const ConnectionLimits& limits) {
    // The 30 s repeat the default handshake limit of ProviderConnectionDeadlines, which
    // providerDeadlines() leaves as it is; change the two together.
    return {.executor = net::ConnectionExecutor::shared,
            .maxConnections = limits.providerConnections,
            .maxConnectionsPerAddress = limits.providerConnectionsPerAddress,
            .timeouts = {.tlsHandshake = std::chrono::seconds(30), .idle = limits.providerIdle}};
}
net::ListenerSettings deviceSettings(const ConnectionLimits& limits) {
    // After TLS, the WebSocket's suggested server timeouts: its handshake, then idle with pings.
    return {.executor = net::ConnectionExecutor::shared,
            .maxConnections = limits.deviceConnections,
            .maxConnectionsPerAddress = limits.deviceConnectionsPerAddress,
            .timeouts = {.tlsHandshake = std::chrono::seconds(30),
                         .header = std::chrono::seconds(30),
                         .idle = std::chrono::seconds(300)}};
}

// Takes two limits from the configuration. Handshake, refusal and going-away keep their defaults,
// and the stream and SETTINGS limits stay empty and so unenforced.
ProviderConnectionDeadlines providerDeadlines(const ConnectionLimits& limits) {
    ProviderConnectionDeadlines deadlines;
    deadlines.authentication = limits.providerAuthentication;
    deadlines.idleRead = limits.providerIdle;
    return deadlines;
}

void logAcceptError(const boost::system::error_code& failure) {
    logLine("accept failed: " + failure.message());
}

net::Listener::RefusalHandler logRefusals(std::string listener) {
    return [listener = std::move(listener)](const net::Listener::Refusals& refusals) {
        std::string counts;
        if (refusals.overTotal > 0) {
            counts += " " + std::to_string(refusals.overTotal) + " over the total cap";
        }
        if (refusals.overPerAddress > 0) {
            // The separator depends on whether a first count was written: 3 and 1 give " 3 over
            // the total cap, 1 over the per-address cap", and a per-address count alone starts
            // with a plain space.
            counts += (counts.empty() ? " " : ", ") + std::to_string(refusals.overPerAddress) +
                      " over the per-address cap";
        }
        logLine(listener + " connections refused:" + counts + " (latest from " +
                refusals.lastAddress.to_string() + ")");
    };
}

std::string describe(const net::ListenError& error) {
    return "cannot listen on " + error.endpoint.address().to_string() + ":" +
           std::to_string(error.endpoint.port()) + ": " + error.code.message();
}
}  // namespace

PushServer::PushServer(asio::io_context& context, TlsContexts tls, ServiceState& state,
                       ConnectionLimits limits)
    : context_(context),
      tls_(std::move(tls)),
      state_(state),
      limits_(limits),
      graceTimer_(context) {}

Expected<std::shared_ptr<net::Listener>> PushServer::openProviderListener(
    const net::ListenAddress& address, Environment environment) {
    auto listener = net::Listener::open(
        context_, address.endpoint(), providerSettings(limits_),
        [this, environment](tcp::socket socket) -> std::shared_ptr<void> {
            auto connection = ProviderConnection::create(std::move(socket), *tls_.provider, state_,
                                                         providerDeadlines(limits_), environment);
            track(connection);
            connection->start();
            return connection;
        },
        logAcceptError,
        logRefusals(environment == Environment::production ? "production provider" : "provider"));
    if (!listener) {
        return Unexpected{Error{describe(listener.error())}};
    }
    return std::move(*listener);
}

Expected<void> PushServer::start(const net::ListenAddress& provider,
                                 const net::ListenAddress& device,
                                 const std::optional<net::ListenAddress>& production) {
    auto providerListener = openProviderListener(provider, Environment::development);
    if (!providerListener) {
        return Unexpected{providerListener.error()};
    }
    std::shared_ptr<net::Listener> productionListener;
    if (production) {
        auto opened = openProviderListener(*production, Environment::production);
        if (!opened) {
            return Unexpected{opened.error()};
        }
        productionListener = std::move(*opened);
    }
    auto deviceListener = net::Listener::open(
        context_, device.endpoint(), deviceSettings(limits_),
        [this](tcp::socket socket) -> std::shared_ptr<void> {
            auto session = DeviceSession::create(std::move(socket), *tls_.device, state_,
                                                 limits_.deviceRegistration);
            track(session);
            session->start();
            return session;
        },
        logAcceptError, logRefusals("device"));
    if (!deviceListener) {
        return Unexpected{Error{describe(deviceListener.error())}};
    }
    providerListener_ = std::move(*providerListener);
    productionListener_ = std::move(productionListener);
    deviceListener_ = std::move(*deviceListener);
    providerListener_->start();
    if (productionListener_) {
        productionListener_->start();
    }
    deviceListener_->start();
    return {};
}

tcp::endpoint PushServer::providerEndpoint() const {
    return providerListener_->localEndpoint();
}
tcp::endpoint PushServer::deviceEndpoint() const {
    return deviceListener_->localEndpoint();
}
std::optional<tcp::endpoint> PushServer::productionEndpoint() const {
    if (!productionListener_) {
        return std::nullopt;
    }
    return productionListener_->localEndpoint();
}

void PushServer::track(const std::shared_ptr<Closable>& connection) {
    // Dropping dead entries at each accept keeps the list from growing with every connection ever
    // made.
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
}

void PushServer::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    for (const auto& listener : {providerListener_, productionListener_}) {
        if (listener) {
            listener->stop();
        }
    }
    if (deviceListener_) {
        deviceListener_->stop();
    }
    for (const auto& weak : connections_) {
        if (const auto connection = weak.lock()) {
            connection->close();
        }
    }
    graceDeadline_ = std::chrono::steady_clock::now() + kShutdownGrace;
    waitForConnections();
}

// Polls briefly instead of keeping a long timer, so that the io_context runs out of work as
// soon as the last connection is gone.
void PushServer::waitForConnections() {
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    if (connections_.empty()) {
        return;
    }
    // Stopping the context makes its run() return even though connections still have operations
    // pending; they are abandoned, not waited for.
    if (std::chrono::steady_clock::now() >= graceDeadline_) {
        context_.stop();
        return;
    }
    graceTimer_.expires_after(kShutdownPoll);
    graceTimer_.async_wait([this](const boost::system::error_code& failure) {
        // A cancelled wait, as when the timer is destroyed with the server, arrives with a failure
        // and must not touch the members.
        if (!failure) {
            waitForConnections();
        }
    });
}

}  // namespace corvane::pushd
