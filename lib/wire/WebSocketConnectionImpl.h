/*
 * The public class owns just a pointer to an Impl, which holds Beast's WebSocket stream, and its
 * methods forward to that stream. The layers are WebSocket over Transport, which for TLS is SSL
 * over TCP: lowestLayer() reaches the TCP stream, while requireServerName and tlsHandshake work on
 * the SSL stream between. A TLS client connects the lowest layer, then calls requireServerName,
 * tlsHandshake and handshake in that order; a TLS server calls tlsHandshake and then accept.
 * Decorators have to be set before the handshake or accept they are meant for, and messages flow
 * only after it.
 */
#pragma once

// The bodies of WebSocketConnection, for the two .cpp files that instantiate it only: this is
// where Beast's WebSocket operations are compiled.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <utility>

#include "tls/ClientTls.h"
#include "wire/WebSocketConnection.h"

namespace corvane::wire {

template <typename Transport>
struct WebSocketConnection<Transport>::Impl {
    // The arguments pass through Beast's stream to the Transport's constructor: a socket or an
    // executor, followed by the context for TLS.
    template <typename... Arguments>
    explicit Impl(Arguments&&... arguments) : stream(std::forward<Arguments>(arguments)...) {}

    // Beast keeps one decorator; this one holds both kinds, so that setting one keeps the other.
    struct Decorators {
        RequestDecorator request;
        ResponseDecorator response;
        // Beast calls the overload that fits the message it is building. The check is needed
        // because calling an empty std::function throws: with only `response` set, an upgrade
        // request goes out as Beast made it.
        void operator()(boost::beast::websocket::request_type& message) const {
            if (request) {
                request(message);
            }
        }
        void operator()(boost::beast::websocket::response_type& message) const {
            if (response) {
                response(message);
            }
        }
    };

    // The stream gets a copy of the pair, so a change to `decorators` has no effect until this
    // runs again. After decorateRequest(a) and decorateResponse(b), the second install carries
    // both a and b.
    void installDecorators() {
        stream.set_option(boost::beast::websocket::stream_base::decorator(decorators));
    }

    // No endpoint offers permessage-deflate, so its code is left out.
    boost::beast::websocket::stream<Transport, false> stream;
    Decorators decorators;
};

template <typename Transport>
WebSocketConnection<Transport>::WebSocketConnection(
    boost::asio::ip::tcp::socket&& socket) requires std::same_as<Transport, Plain>
    : impl_(std::make_unique<Impl>(std::move(socket))) {}

template <typename Transport>
WebSocketConnection<Transport>::WebSocketConnection(
    boost::asio::ip::tcp::socket&& socket,
    boost::asio::ssl::context& tls) requires std::same_as<Transport, Tls>
    : impl_(std::make_unique<Impl>(std::move(socket), tls)) {}

template <typename Transport>
WebSocketConnection<Transport>::WebSocketConnection(
    const boost::asio::any_io_executor& executor) requires std::same_as<Transport, Plain>
    : impl_(std::make_unique<Impl>(executor)) {}

// The transport makes its own socket on `executor`, and nothing opens it here.
template <typename Transport>
WebSocketConnection<Transport>::WebSocketConnection(
    const boost::asio::any_io_executor& executor,
    boost::asio::ssl::context& tls) requires std::same_as<Transport, Tls>
    : impl_(std::make_unique<Impl>(executor, tls)) {}

// Defaulted here, where Impl is complete, since unique_ptr needs the whole type to delete it.
template <typename Transport>
WebSocketConnection<Transport>::~WebSocketConnection() = default;

// Only the pointer moves: the stream keeps its address, so references from lowestLayer() stay
// valid. The object moved from has no Impl and may only be destroyed or assigned to.
template <typename Transport>
WebSocketConnection<Transport>::WebSocketConnection(WebSocketConnection&& other) noexcept = default;

// Destroys the stream held until now, so references into that one dangle.
template <typename Transport>
WebSocketConnection<Transport>& WebSocketConnection<Transport>::operator=(
    WebSocketConnection&& other) noexcept = default;

template <typename Transport>
boost::asio::any_io_executor WebSocketConnection<Transport>::executor() {
    return impl_->stream.get_executor();
}

template <typename Transport>
boost::beast::tcp_stream& WebSocketConnection<Transport>::lowestLayer() {
    return boost::beast::get_lowest_layer(impl_->stream);
}

template <typename Transport>
boost::system::error_code WebSocketConnection<Transport>::requireServerName(
    const std::string& hostName) requires std::same_as<Transport, Tls> {
    return tls::requireServerName(impl_->stream.next_layer(), hostName);
}

// `role` is the client side for a connection made from an executor and the server side for an
// accepted socket. The upgrade runs inside the encrypted stream, so this has to complete first.
template <typename Transport>
void WebSocketConnection<Transport>::tlsHandshake(
    boost::asio::ssl::stream_base::handshake_type role,
    Completion done) requires std::same_as<Transport, Tls> {
    impl_->stream.next_layer().async_handshake(role, std::move(done));
}

// Replaces the handshake timeout, the idle timeout and the keep-alive setting together. A deadline
// set on lowestLayer() runs on beside them, so it should be switched off with expires_never() once
// the WebSocket takes over.
template <typename Transport>
void WebSocketConnection<Transport>::setTimeouts(const Timeouts& timeouts) {
    impl_->stream.set_option(timeouts);
}

// A longer message fails its read and ends the connection: with 1024, one of 1025 bytes does.
template <typename Transport>
void WebSocketConnection<Transport>::readMessageMax(std::size_t bytes) {
    impl_->stream.read_message_max(bytes);
}

// text() and binary() set one and the same flag, so text(true) equals binary(false); it holds
// until it is set again.
template <typename Transport>
void WebSocketConnection<Transport>::text(bool value) {
    impl_->stream.text(value);
}

template <typename Transport>
void WebSocketConnection<Transport>::binary(bool value) {
    impl_->stream.binary(value);
}

template <typename Transport>
bool WebSocketConnection<Transport>::gotText() const {
    return impl_->stream.got_text();
}

// A later call replaces the function given before, and an empty one removes it; the response's
// decorator stays as it was.
template <typename Transport>
void WebSocketConnection<Transport>::decorateRequest(RequestDecorator decorate) {
    impl_->decorators.request = std::move(decorate);
    impl_->installDecorators();
}

template <typename Transport>
void WebSocketConnection<Transport>::decorateResponse(ResponseDecorator decorate) {
    impl_->decorators.response = std::move(decorate);
    impl_->installDecorators();
}

// Filled in when the peer's close frame arrives, so it is meaningful once a read has failed with
// websocket::error::closed. The reference points into the Impl and lives no longer than that.
template <typename Transport>
const boost::beast::websocket::close_reason& WebSocketConnection<Transport>::closeReason() const {
    return impl_->stream.reason();
}

template <typename Transport>
void WebSocketConnection<Transport>::accept(Completion done) requires std::same_as<Transport, Tls> {
    impl_->stream.async_accept(std::move(done));
}

template <typename Transport>
void WebSocketConnection<Transport>::accept(
    const UpgradeRequest& upgrade, Completion done) requires std::same_as<Transport, Plain> {
    impl_->stream.async_accept(upgrade, std::move(done));
}

// `host` becomes the Host header and `target` the path asked for. Neither is compared with the
// certificate, which is requireServerName's part.
template <typename Transport>
void WebSocketConnection<Transport>::handshake(
    const std::string& host, const std::string& target,
    Completion done) requires std::same_as<Transport, Tls> {
    impl_->stream.async_handshake(host, target, std::move(done));
}

template <typename Transport>
void WebSocketConnection<Transport>::handshake(
    boost::beast::websocket::response_type& response, const std::string& host,
    const std::string& target, Completion done) requires std::same_as<Transport, Plain> {
    impl_->stream.async_handshake(response, host, target, std::move(done));
}

template <typename Transport>
void WebSocketConnection<Transport>::handshake(
    const std::string& host, const std::string& target,
    boost::system::error_code& failure) requires std::same_as<Transport, Plain> {
    impl_->stream.handshake(host, target, failure);
}

// Whoever reads has to consume the buffer between messages: after messages of 5 and 7 bytes with
// no consume, it holds 12. Pings and close frames are also handled during a read, so one should be
// kept pending.
template <typename Transport>
void WebSocketConnection<Transport>::read(boost::beast::flat_buffer& buffer, Transfer done) {
    impl_->stream.async_read(buffer, std::move(done));
}

template <typename Transport>
void WebSocketConnection<Transport>::write(boost::asio::const_buffer message, Transfer done) {
    impl_->stream.async_write(message, std::move(done));
}

template <typename Transport>
std::size_t WebSocketConnection<Transport>::write(
    boost::asio::const_buffer message,
    boost::system::error_code& failure) requires std::same_as<Transport, Plain> {
    return impl_->stream.write(message, failure);
}

// Sends the close frame, then waits for the peer's and discards the messages that arrive before
// it.
template <typename Transport>
void WebSocketConnection<Transport>::close(const boost::beast::websocket::close_reason& reason,
                                           Completion done) {
    impl_->stream.async_close(reason, std::move(done));
}

template <typename Transport>
void WebSocketConnection<Transport>::close(
    const boost::beast::websocket::close_reason& reason,
    boost::system::error_code& failure) requires std::same_as<Transport, Plain> {
    impl_->stream.close(reason, failure);
}

}  // namespace corvane::wire
