#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "expected/Expected.h"
#include "httpserver/HttpServerSettings.h"
#include "httpserver/HttpSession.h"
#include "net/Listener.h"

namespace corvane::httpserver {

// A side API's listener in plain HTTP/1.1: each accepted connection an HttpSession with the
// settings given, each request handed to the handler.
class HttpServer {
  public:
    // The reason, naming the address, when it cannot be bound. Accepts nothing until start().
    static Expected<std::unique_ptr<HttpServer>> open(
        boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
        HttpServerSettings settings, HttpSession::RequestHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    boost::asio::ip::tcp::endpoint localEndpoint() const { return listener_->localEndpoint(); }
    void start() { listener_->start(); }
    // Stops accepting and closes every connection (HttpSession::stop). Callable from any thread;
    // with ConnectionExecutor::shared and a call from the io_context's thread, done on return.
    void stop();

  private:
    // The open connections, held weakly, so that stop() can reach them.
    struct Sessions {
        std::mutex mutex;  // guards the list only
        std::vector<std::weak_ptr<HttpSession>> open;
    };

    HttpServer() = default;

    std::shared_ptr<Sessions> sessions_ = std::make_shared<Sessions>();
    std::shared_ptr<net::Listener> listener_;
};

}  // namespace corvane::httpserver
