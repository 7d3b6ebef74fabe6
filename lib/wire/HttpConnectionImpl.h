/*
 * The asynchronous operations hand their work to one Asio or Beast call on the stream and move the
 * caller's handler into it, so results and errors come back through that handler alone. HTTP reads
 * go through the read buffer: readSomeIntoBuffer puts bytes there, and readHeader and readRequest
 * parse those before they take more from the stream, leaving what they read past a message for the
 * next one. Responses and raw transfers pass the buffer by. Over TLS, tlsHandshake has to complete
 * before anything is read or written through the stream.
 */
#pragma once

// The bodies of HttpConnection, for the two files that instantiate it.

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <type_traits>
#include <utility>

#include "wire/HttpConnection.h"

namespace corvane::wire {

template <class Transport>
HttpConnection<Transport>::HttpConnection(
    boost::asio::ip::tcp::socket&& socket) requires std::same_as<Transport, Plain>
    : stream_(std::move(socket)) {}

template <class Transport>
HttpConnection<Transport>::HttpConnection(
    boost::asio::ip::tcp::socket&& socket,
    boost::asio::ssl::context& tls) requires std::same_as<Transport, Tls>
    : stream_(std::move(socket), tls) {}

template <class Transport>
HttpConnection<Transport>::~HttpConnection() = default;

template <class Transport>
boost::asio::any_io_executor HttpConnection<Transport>::executor() {
    return stream_.get_executor();
}

// For TLS this is the tcp_stream under the SSL stream, for plain TCP the stream itself.
template <class Transport>
boost::beast::tcp_stream& HttpConnection<Transport>::lowest() {
    return boost::beast::get_lowest_layer(stream_);
}

template <class Transport>
boost::asio::ip::address HttpConnection<Transport>::peerAddress() const {
    boost::system::error_code error;
    // The error_code overload reports a socket that is no longer connected without throwing.
    const auto endpoint = boost::beast::get_lowest_layer(stream_).socket().remote_endpoint(error);
    return error ? boost::asio::ip::address{} : endpoint.address();
}

template <class Transport>
void HttpConnection<Transport>::tlsHandshake(
    Completion done) requires std::same_as<Transport, Tls> {
    stream_.async_handshake(boost::asio::ssl::stream_base::server, std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::tlsShutdown(Completion done) requires std::same_as<Transport, Tls> {
    stream_.async_shutdown(std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::readSomeIntoBuffer(std::size_t maxBytes, Transfer done) {
    stream_.async_read_some(
        buffer_.prepare(maxBytes),
        [this, done = std::move(done)](boost::system::error_code error, std::size_t bytes) {
            // Space from prepare() becomes readable only here: with 300 bytes received,
            // bufferedBytes() grows by 300 before the handler runs, so the handler may start
            // parsing at once. The lambda holds `this`, so the connection must live until then,
            // and the buffer must not be changed while the read is pending.
            buffer_.commit(bytes);
            done(error, bytes);
        });
}

template <class Transport>
std::size_t HttpConnection<Transport>::bufferedBytes() const {
    return buffer_.size();
}

template <class Transport>
void HttpConnection<Transport>::discardBuffer() {
    // clear() alone keeps the allocation; with no bytes left to preserve, shrink_to_fit() then
    // frees it.
    buffer_.clear();
    buffer_.shrink_to_fit();
}

template <class Transport>
void HttpConnection<Transport>::readHeader(RequestParser& parser,
                                           Transfer done) requires std::same_as<Transport, Tls> {
    boost::beast::http::async_read_header(stream_, buffer_, parser, std::move(done));
}

// Goes on from where the parser stands: a fresh one takes the whole message, one that went through
// readHeader only the rest.
template <class Transport>
void HttpConnection<Transport>::readRequest(RequestParser& parser, Transfer done) {
    boost::beast::http::async_read(stream_, buffer_, parser, std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::write(StringResponse& response, Transfer done) {
    boost::beast::http::async_write(stream_, response, std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::write(EmptyResponse& response,
                                      Transfer done) requires std::same_as<Transport, Tls> {
    boost::beast::http::async_write(stream_, response, std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::write(SpanResponse& response,
                                      Transfer done) requires std::same_as<Transport, Plain> {
    boost::beast::http::async_write(stream_, response, std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::readSome(boost::asio::mutable_buffer into,
                                         Transfer done) requires std::same_as<Transport, Tls> {
    stream_.async_read_some(into, std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::writeRaw(boost::asio::const_buffer bytes,
                                         Transfer done) requires std::same_as<Transport, Tls> {
    boost::asio::async_write(stream_, bytes, std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::readSomeFromSocket(
    boost::asio::mutable_buffer into, Transfer done) requires std::same_as<Transport, Tls> {
    // Bytes taken here never reach the SSL stream, so no TLS read can follow.
    lowest().async_read_some(into, std::move(done));
}

template <class Transport>
void HttpConnection<Transport>::close() {
    boost::system::error_code ignored;
    auto& socket = lowest().socket();
    // Shutting down fails when the peer has already gone; the error is dropped so that the close
    // still runs.
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

template <class Transport>
boost::asio::ip::tcp::socket HttpConnection<Transport>::releaseSocket() requires
    std::same_as<Transport, Plain> {
    // Cancels what is pending on the stream. Bytes in the read buffer do not go along with the
    // socket.
    return stream_.release_socket();
}

}  // namespace corvane::wire
