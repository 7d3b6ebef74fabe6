#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "web/WebAsset.h"
#include "web/WebShellHandlers.h"
#include "web/WebShellLimits.h"

namespace corvane {

class WebShellState;
namespace net {
class Listener;
}

// The browser side of the simulated phone: serves the embedded page on 127.0.0.1 behind a
// per-run secret and carries JSON text messages both ways over WebSockets. It runs on the
// caller's io_context; with one thread running it, every handler is called on that thread.
class WebShellServer {
  public:
    struct Options {
        std::uint16_t port = 0;  // 0: the system picks a free port
        // Served at their paths, "/" being "/index.html"; must outlive the server.
        std::span<const WebAsset> assets;
        WebShellLimits limits{};
    };

    WebShellServer(boost::asio::io_context& context, Options options);
    // Stops the server; connections finish closing on the io_context.
    ~WebShellServer();
    WebShellServer(const WebShellServer&) = delete;
    WebShellServer& operator=(const WebShellServer&) = delete;

    // Makes the secret and starts listening. Fails when the port is taken, when the random
    // generator fails (errc::io_error), or when the server was started before.
    boost::system::error_code start();

    // The bound port, once started.
    std::uint16_t port() const;
    // "http://127.0.0.1:PORT/?secret=...", once started. It holds the secret: print it once,
    // for the user, and nowhere else.
    const std::string& openAddress() const { return openAddress_; }

    // May be called before or after start(); no handler is called after stop().
    void setHandlers(WebShellHandlers handlers);

    // Queues a text message for one client; false when that client is not connected. Messages
    // to one client arrive in the order they were sent.
    bool send(WebClientId client, std::string message);
    // Queues a text message for every client. The last one is also served inside each page
    // loaded afterwards (see WebShellPageMessage.h), so that the page can draw at once.
    void broadcast(std::string message);
    // Queues a text message for every client, and leaves the pages served afterwards with the
    // last broadcast(): for a message no page can draw its first frame from, such as a change
    // to a list that each page is sent whole when it connects.
    void broadcastToOpenPages(std::string message);

    // Stops accepting, closes every connection (cleanly where the browser answers) and calls no
    // handler afterwards, so that io_context::run() returns once the closes are done.
    void stop();

  private:
    boost::asio::io_context& context_;
    Options options_;
    WebShellHandlers handlers_;
    std::string openAddress_;
    std::shared_ptr<net::Listener> listener_;
    std::shared_ptr<WebShellState> state_;
};

}  // namespace corvane
