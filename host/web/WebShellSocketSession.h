#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "web/WebShellGate.h"
#include "web/WebShellHandlers.h"
#include "wire/WebSocketConnection.h"

namespace corvane {

class WebShellState;

// One browser tab's WebSocket: reads text messages for the host and writes the host's messages
// in order, one write at a time.
class WebShellSocketSession : public std::enable_shared_from_this<WebShellSocketSession> {
  public:
    WebShellSocketSession(boost::asio::ip::tcp::socket&& socket,
                          std::shared_ptr<WebShellState> state);

    // Must be called on the socket's strand with the upgrade request that the gate allowed.
    void run(WebShellRequest upgrade);
    // Both callable from any thread.
    void deliver(std::shared_ptr<const std::string> message);
    void shutdown();

  private:
    void onAccept(boost::system::error_code error);
    void doRead();
    void onRead(boost::system::error_code error, std::size_t bytes);
    void onDeliver(std::shared_ptr<const std::string> message);
    void doWrite();
    void onWrite(boost::system::error_code error, std::size_t bytes);
    void onShutdown();
    void doClose(boost::beast::websocket::close_code code);
    void onClose(boost::system::error_code error);
    void abort();
    // Whether so much waits to go to the client that its next message is left unread.
    bool outgoingBackedUp() const;
    void resumeReading();

    wire::PlainWebSocket socket_;
    boost::beast::flat_buffer buffer_;
    std::shared_ptr<WebShellState> state_;
    std::optional<WebClientId> client_;
    // Front is the message being written; it stays here until its write completes.
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    // Set once the shell stops: nothing more is queued, and the close follows what is.
    bool stopping_ = false;
    bool closing_ = false;
    // Set while no read is pending because outgoingBackedUp(); whatever ends the session starts
    // the read again, so that its end still comes through onRead.
    bool readPaused_ = false;
    // Bounds the stop, so that a tab that stopped reading cannot hold it up.
    boost::asio::steady_timer stopDeadline_;
};

}  // namespace corvane
