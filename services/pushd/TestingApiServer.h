#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>

#include "expected/Expected.h"
#include "httpserver/HttpServer.h"
#include "pushd/ApiRouter.h"

namespace corvane::pushd {

// The testing API's listener: plain HTTP/1.1 with JSON bodies (lib/httpserver), on pushd's
// io_context thread like the state its routes use. With a bearer token every request must
// carry it.
class TestingApiServer {
  public:
    // The reason, naming the address, when it cannot be bound.
    static Expected<std::unique_ptr<TestingApiServer>> open(
        boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
        std::shared_ptr<const ApiRouter> router, std::optional<std::string> bearerToken);

    boost::asio::ip::tcp::endpoint localEndpoint() const { return server_->localEndpoint(); }
    void start() { server_->start(); }
    // Stops accepting and closes every connection, waiting answers and streams included.
    void stop() { server_->stop(); }

  private:
    explicit TestingApiServer(std::unique_ptr<httpserver::HttpServer> server)
        : server_(std::move(server)) {}

    std::unique_ptr<httpserver::HttpServer> server_;
};

}  // namespace corvane::pushd
