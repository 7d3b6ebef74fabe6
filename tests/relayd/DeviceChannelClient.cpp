/*
 * Plays a device talking to a server on loopback over a WebSocket inside TLS. The constructor
 * connects and completes the handshakes layer by layer with blocking calls, and send() blocks too.
 * Only waitForMessage() reads asynchronously, running the connection's io_context on the caller's
 * own thread so that it can give up at a deadline. Nothing is read between those calls, and
 * registerDevice() is built from one send and one wait.
 */
#include "DeviceChannelClient.h"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace corvane::relayd::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct DeviceChannelClient::Connection {
    // io and tls come before socket because the socket is constructed from both and must be
    // destroyed before them.
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> socket{io, tls};
    beast::flat_buffer buffer;
};

DeviceChannelClient::DeviceChannelClient(std::uint16_t port, const std::filesystem::path& caFile)
    : connection_(std::make_unique<Connection>()) {
    auto& c = *connection_;
    c.tls.load_verify_file(caFile.string());
    c.tls.set_verify_mode(asio::ssl::verify_peer);
    auto& tcp = beast::get_lowest_layer(c.socket);
    tcp.expires_after(std::chrono::seconds(60));
    tcp.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    auto& tlsStream = c.socket.next_layer();
    // The connection is made to an address, so the name has to be given separately: here for the
    // server to choose its certificate by, and in the callback below for checking that
    // certificate.
    SSL_set_tlsext_host_name(tlsStream.native_handle(), "localhost");
    tlsStream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
    tlsStream.handshake(asio::ssl::stream_base::client);
    c.socket.handshake("localhost:" + std::to_string(port), "/");
    // Without this the 60-second expiry set above would stay in force and cut off later
    // asynchronous reads.
    tcp.expires_never();
}

DeviceChannelClient::~DeviceChannelClient() {
    beast::get_lowest_layer(connection_->socket).close();
}

void DeviceChannelClient::send(const nlohmann::json& message) {
    connection_->socket.text(true);
    connection_->socket.write(asio::buffer(message.dump()));
}

std::optional<nlohmann::json> DeviceChannelClient::waitForMessage(
    const std::string& type, std::chrono::milliseconds timeout) {
    auto& c = *connection_;
    // One deadline covers the whole call, so skipped messages do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool done = false;
        beast::error_code failure;
        c.buffer.clear();
        c.socket.async_read(c.buffer, [&](beast::error_code error, std::size_t) {
            failure = error;
            done = true;
        });
        // A context that has run out of work stays stopped, and running it again does nothing
        // until it is restarted.
        c.io.restart();
        c.io.run_until(deadline);
        if (!done) {
            // Out of time: end the read, then let its handler run.
            beast::get_lowest_layer(c.socket).cancel();
            c.io.restart();
            // The handler writes to done and failure, which live in this loop's scope, so it must
            // have run before the function returns.
            c.io.run();
            return std::nullopt;
        }
        if (failure) {
            return std::nullopt;
        }
        auto message =
            nlohmann::json::parse(beast::buffers_to_string(c.buffer.data()), nullptr, false);
        if (message.is_object() && message.value("type", "") == type) {
            return message;
        }
    }
}

std::optional<std::string> DeviceChannelClient::registerDevice(const std::string& deviceId,
                                                               const std::string& topic) {
    send({{"type", "register"}, {"deviceId", deviceId}, {"topic", topic}});
    const auto registered = waitForMessage("registered", std::chrono::seconds(60));
    if (!registered || !(*registered)["deviceToken"].is_string()) {
        return std::nullopt;
    }
    return (*registered)["deviceToken"].get<std::string>();
}

}  // namespace corvane::relayd::testing
