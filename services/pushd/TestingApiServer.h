#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expected/Expected.h"
#include "net/Listener.h"
#include "pushd/ApiRouter.h"

namespace corvane::pushd {

class ApiSession;

// The testing API's listener: plain HTTP/1.1 with JSON bodies, on pushd's io_context thread
// like the state its routes use. With a bearer token every request must carry it.
class TestingApiServer {
  public:
    // The reason, naming the address, when it cannot be bound.
    static Expected<std::unique_ptr<TestingApiServer>> open(
        boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
        std::shared_ptr<const ApiRouter> router, std::optional<std::string> bearerToken);
    ~TestingApiServer();
    TestingApiServer(const TestingApiServer&) = delete;
    TestingApiServer& operator=(const TestingApiServer&) = delete;

    boost::asio::ip::tcp::endpoint localEndpoint() const { return listener_->localEndpoint(); }
    void start() { listener_->start(); }
    // Stops accepting and closes every connection, waiting answers and streams included.
    void stop();

    struct Settings;

  private:
    TestingApiServer() = default;

    std::shared_ptr<const Settings> settings_;
    std::vector<std::weak_ptr<ApiSession>> sessions_;
    std::shared_ptr<net::Listener> listener_;
};

}  // namespace corvane::pushd
