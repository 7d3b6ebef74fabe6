#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <concepts>
#include <cstddef>
#include <functional>

#include "wire/Transport.h"

namespace corvane::wire {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using StringResponse = boost::beast::http::response<boost::beast::http::string_body>;
using EmptyResponse = boost::beast::http::response<boost::beast::http::empty_body>;
using SpanResponse = boost::beast::http::response<boost::beast::http::span_body<const char>>;

// The server side of one HTTP/1.1 connection: the stream and the bytes read ahead of the
// message being parsed. Beast's composed operations are compiled once, for TLS and for plain
// TCP, in this library; every operation here completes on the stream's executor. Whatever an
// operation reads into or writes from (a parser, a response, a buffer) the caller keeps alive
// until its handler runs. An operation only one kind of server uses is offered on that
// transport only: each one offered is compiled for it whether used or not.
template <class Transport>
class HttpConnection {
  public:
    explicit HttpConnection(
        boost::asio::ip::tcp::socket&& socket) requires std::same_as<Transport, Plain>;
    HttpConnection(boost::asio::ip::tcp::socket&& socket,
                   boost::asio::ssl::context& tls) requires std::same_as<Transport, Tls>;
    ~HttpConnection();

    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    boost::asio::any_io_executor executor();
    // For timeouts, cancelling, shutting the socket down and closing it.
    boost::beast::tcp_stream& lowest();
    // The unspecified address when the socket has none (it is closed, or the peer has gone).
    boost::asio::ip::address peerAddress() const;

    void tlsHandshake(Completion done) requires std::same_as<Transport, Tls>;
    // The TLS close_notify exchange; the socket stays open.
    void tlsShutdown(Completion done) requires std::same_as<Transport, Tls>;

    // Reads at most `maxBytes` more into the read buffer: a first look for a request, so that
    // the wait for a request and the reading of its header can be timed apart.
    void readSomeIntoBuffer(std::size_t maxBytes, Transfer done);
    std::size_t bufferedBytes() const;
    // Drops the read buffer and its memory.
    void discardBuffer();

    // Header only, then the rest of the message (its body) with readRequest.
    void readHeader(RequestParser& parser, Transfer done) requires std::same_as<Transport, Tls>;
    void readRequest(RequestParser& parser, Transfer done);

    void write(StringResponse& response, Transfer done);
    void write(EmptyResponse& response, Transfer done) requires std::same_as<Transport, Tls>;
    void write(SpanResponse& response, Transfer done) requires std::same_as<Transport, Plain>;

    // Bytes as they are, through TLS when there is TLS, bypassing the read buffer.
    void readSome(boost::asio::mutable_buffer into,
                  Transfer done) requires std::same_as<Transport, Tls>;
    // The whole buffer, as it is.
    void writeRaw(boost::asio::const_buffer bytes,
                  Transfer done) requires std::same_as<Transport, Tls>;
    // What the peer still sends, straight from the socket under any TLS: neither decrypted
    // nor parsed.
    void readSomeFromSocket(boost::asio::mutable_buffer into,
                            Transfer done) requires std::same_as<Transport, Tls>;

    // Shuts both directions down and closes the socket; errors are of no interest then.
    void close();
    // The socket, for another session to take over; this connection is done with it.
    boost::asio::ip::tcp::socket releaseSocket() requires std::same_as<Transport, Plain>;

  private:
    Transport stream_;
    boost::beast::flat_buffer buffer_;
};

extern template class HttpConnection<Tls>;
extern template class HttpConnection<Plain>;

using TlsHttpConnection = HttpConnection<Tls>;
using PlainHttpConnection = HttpConnection<Plain>;

}  // namespace corvane::wire
