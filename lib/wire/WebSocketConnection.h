#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <boost/system/error_code.hpp>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "wire/Transport.h"

namespace corvane::wire {

// A WebSocket over `Transport` (Tls or Plain), server or client. Beast's
// composed operations are compiled once for each transport, in this library: every
// asynchronous operation takes a type-erased handler, which carries no executor of its own, so
// that it runs on the executor the connection was made with (the socket's strand, if any).
// Like Beast's stream, one read and one write may be pending at a time, and a close only when
// no write is. The overloads that take an error_code& block until done, for test peers.
template <typename Transport>
class WebSocketConnection {
  public:
    using Timeouts = boost::beast::websocket::stream_base::timeout;
    using RequestDecorator = std::function<void(boost::beast::websocket::request_type&)>;
    using ResponseDecorator = std::function<void(boost::beast::websocket::response_type&)>;
    using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

    // A server's connection over an accepted socket.
    explicit WebSocketConnection(
        boost::asio::ip::tcp::socket&& socket) requires std::same_as<Transport, Plain>;
    WebSocketConnection(boost::asio::ip::tcp::socket&& socket,
                        boost::asio::ssl::context& tls) requires std::same_as<Transport, Tls>;
    // A client's connection, not yet connected: connect lowestLayer() first.
    explicit WebSocketConnection(
        const boost::asio::any_io_executor& executor) requires std::same_as<Transport, Plain>;
    WebSocketConnection(const boost::asio::any_io_executor& executor,
                        boost::asio::ssl::context& tls) requires std::same_as<Transport, Tls>;

    ~WebSocketConnection();
    WebSocketConnection(WebSocketConnection&& other) noexcept;
    WebSocketConnection& operator=(WebSocketConnection&& other) noexcept;
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    boost::asio::any_io_executor executor();
    // The TCP stream under everything: its deadline, cancel, close and the peer's address.
    boost::beast::tcp_stream& lowestLayer();

    // A client's TLS: sends `hostName` as the server name (unless it is an address) and accepts
    // only a certificate, valid against the context's trust, that is issued for it. Before
    // tlsHandshake(). (lib/tls's requireServerName.)
    boost::system::error_code requireServerName(
        const std::string& hostName) requires std::same_as<Transport, Tls>;
    void tlsHandshake(boost::asio::ssl::stream_base::handshake_type role,
                      Completion done) requires std::same_as<Transport, Tls>;

    // The WebSocket's options, as Beast's stream has them.
    void setTimeouts(const Timeouts& timeouts);
    void readMessageMax(std::size_t bytes);
    // Whether the next writes send text messages (or binary ones).
    void text(bool value);
    void binary(bool value);
    // Whether the message read last was text.
    bool gotText() const;
    // Adds headers to the client's upgrade request / to the server's upgrade response.
    void decorateRequest(RequestDecorator decorate);
    void decorateResponse(ResponseDecorator decorate);
    // The reason the peer gave in its close frame.
    const boost::beast::websocket::close_reason& closeReason() const;

    // The accepts and handshakes, and the blocking overloads, are offered on the transport whose
    // endpoints use them only: each one offered is compiled for it, used or not.
    void accept(Completion done) requires std::same_as<Transport, Tls>;
    // Accepts the upgrade request that was already read from the socket.
    void accept(const UpgradeRequest& upgrade,
                Completion done) requires std::same_as<Transport, Plain>;

    void handshake(const std::string& host, const std::string& target,
                   Completion done) requires std::same_as<Transport, Tls>;
    // Also keeps the server's answer, which says why when the upgrade was refused. `response`
    // must outlive the operation.
    void handshake(boost::beast::websocket::response_type& response, const std::string& host,
                   const std::string& target,
                   Completion done) requires std::same_as<Transport, Plain>;
    void handshake(const std::string& host, const std::string& target,
                   boost::system::error_code& failure) requires std::same_as<Transport, Plain>;

    // Appends the next message to `buffer`, which must outlive the operation.
    void read(boost::beast::flat_buffer& buffer, Transfer done);
    // Sends one message; its bytes must outlive the operation.
    void write(boost::asio::const_buffer message, Transfer done);
    std::size_t write(boost::asio::const_buffer message,
                      boost::system::error_code& failure) requires std::same_as<Transport, Plain>;

    void close(const boost::beast::websocket::close_reason& reason, Completion done);
    void close(const boost::beast::websocket::close_reason& reason,
               boost::system::error_code& failure) requires std::same_as<Transport, Plain>;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

extern template class WebSocketConnection<Tls>;
extern template class WebSocketConnection<Plain>;

using TlsWebSocket = WebSocketConnection<Tls>;
using PlainWebSocket = WebSocketConnection<Plain>;

}  // namespace corvane::wire
