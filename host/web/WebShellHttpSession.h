#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "web/WebShellGate.h"
#include "wire/HttpConnection.h"

namespace corvane {

class WebShellState;

// One browser connection while it speaks plain HTTP: serves assets through the gate (a page
// with the last message broadcast filled in), and hands the socket to a WebShellSocketSession
// when an allowed WebSocket upgrade arrives.
class WebShellHttpSession : public std::enable_shared_from_this<WebShellHttpSession> {
  public:
    WebShellHttpSession(boost::asio::ip::tcp::socket&& socket,
                        std::shared_ptr<WebShellState> state);
    ~WebShellHttpSession();

    void run();
    // Closes the connection; callable from any thread.
    void shutdown();

  private:
    void onStart();
    void doRead();
    void onRead(boost::system::error_code error, std::size_t bytes);
    void withLastMessage(WebShellResponse& response);
    void doWrite(WebShellResponse response);
    void onWrite(bool keepAlive, boost::system::error_code error, std::size_t bytes);
    void doClose();

    wire::PlainHttpConnection connection_;
    std::shared_ptr<WebShellState> state_;
    std::optional<std::uint64_t> registration_;
    // Rebuilt for each request, as a parser serves one message.
    std::optional<wire::RequestParser> parser_;
    // Kept here while it is being written, with the page it points at when that was filled in.
    WebShellResponse response_;
    std::string filledPage_;
};

}  // namespace corvane
