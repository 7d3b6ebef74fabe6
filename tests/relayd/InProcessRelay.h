#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "FakePushTransport.h"
#include "relayd/AccessLog.h"
#include "relayd/HttpsServer.h"
#include "relayd/MemoryLimitStore.h"
#include "relayd/ProviderTokenCache.h"
#include "relayd/PushForwarder.h"
#include "relayd/RelayMetrics.h"

namespace corvane::relayd::testing {

// relayd's settings with no send limits (most tests send many pushes from one address), and
// a header time-out well past the tests' own "promptly".
ServerSettings unlimitedSettings();

// relayd's HTTPS side on a free loopback port, on a thread of its own, with a fake push
// service behind it. Throws when it cannot start.
class InProcessRelay {
  public:
    InProcessRelay(const std::filesystem::path& certificate,
                   const std::filesystem::path& privateKey, FakePushTransport::Script script,
                   ServerSettings settings = unlimitedSettings());
    ~InProcessRelay();
    InProcessRelay(const InProcessRelay&) = delete;
    InProcessRelay& operator=(const InProcessRelay&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/push/send") const;
    FakePushTransport& transport() { return transport_; }
    const RelayMetrics& metrics() const { return metrics_; }

    void stop() { server_->stop(); }
    // True when the server's loop ended by itself within `timeout`.
    bool waitUntilStopped(std::chrono::milliseconds timeout) {
        return stopped_.wait_for(timeout) == std::future_status::ready;
    }

  private:
    FakePushTransport transport_;
    ProviderTokenCache tokens_{[](std::int64_t) { return std::string("provider-token"); }};
    PushForwarder forwarder_{transport_, tokens_, "dev.corvane.Corvane"};
    const AccessLog log_{stderr};
    MemoryLimitStore limits_;
    const ServerSettings settings_;
    RelayMetrics metrics_;
    const SessionContext context_{forwarder_, limits_, log_, settings_, &metrics_};
    // Outlives the io_context, whose pending handlers may still hold sessions.
    std::shared_ptr<boost::asio::ssl::context> tls_;
    boost::asio::io_context io_;
    std::unique_ptr<HttpsServer> server_;
    std::uint16_t port_ = 0;
    std::promise<void> done_;
    std::future<void> stopped_ = done_.get_future();
    std::thread thread_;
};

}  // namespace corvane::relayd::testing
