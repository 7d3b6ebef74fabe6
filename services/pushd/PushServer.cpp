#include "pushd/PushServer.h"

#include <boost/asio/ip/address.hpp>

#include "pushd/DeviceSession.h"
#include "pushd/ProviderConnection.h"

namespace corvane::pushd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kShutdownGrace = std::chrono::seconds(3);
constexpr auto kShutdownPoll = std::chrono::milliseconds(20);

tcp::endpoint endpointOf(const ListenAddress& address) {
    return tcp::endpoint(asio::ip::make_address(address.host), address.port);
}
}  // namespace

PushServer::PushServer(asio::io_context& context, TlsContexts tls, ServiceState& state)
    : context_(context), tls_(std::move(tls)), state_(state), graceTimer_(context) {}

bool PushServer::start(const ListenAddress& provider, const ListenAddress& device,
                       std::string& error) {
    providerListener_ = Listener::open(
        context_, endpointOf(provider),
        [this](tcp::socket socket) {
            auto connection = ProviderConnection::create(std::move(socket), *tls_.provider, state_);
            track(connection);
            connection->start();
        },
        error);
    if (!providerListener_) {
        return false;
    }
    deviceListener_ = Listener::open(
        context_, endpointOf(device),
        [this](tcp::socket socket) {
            auto session = DeviceSession::create(std::move(socket), *tls_.device, state_);
            track(session);
            session->start();
        },
        error);
    if (!deviceListener_) {
        providerListener_->stop();
        return false;
    }
    providerListener_->start();
    deviceListener_->start();
    return true;
}

tcp::endpoint PushServer::providerEndpoint() const {
    return providerListener_->localEndpoint();
}
tcp::endpoint PushServer::deviceEndpoint() const {
    return deviceListener_->localEndpoint();
}

void PushServer::track(const std::shared_ptr<Closable>& connection) {
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
}

void PushServer::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    if (providerListener_) {
        providerListener_->stop();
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
    if (std::chrono::steady_clock::now() >= graceDeadline_) {
        context_.stop();
        return;
    }
    graceTimer_.expires_after(kShutdownPoll);
    graceTimer_.async_wait([this](const boost::system::error_code& failure) {
        if (!failure) {
            waitForConnections();
        }
    });
}

}  // namespace corvane::pushd
