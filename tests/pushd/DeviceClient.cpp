/*
 * Turns Beast's asynchronous WebSocket operations into blocking calls with a deadline, all run on
 * the calling thread. Each operation starts with a local done flag that its handler sets, and
 * runUntil runs the io_context until then. The handlers hold references to locals of the calling
 * method, so runUntil must not return while one is still pending. closed_ marks a connection that
 * is finished; receive and close check it before they start anything.
 */
#include "DeviceClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <stdexcept>

namespace corvane::pushd::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

DeviceClient::DeviceClient(std::uint16_t port, const std::filesystem::path& caFile)
    : tls_(asio::ssl::context::tls_client), socket_(io_, tls_) {
    tls_.load_verify_file(caFile.string());
    socket_.next_layer().set_verify_mode(asio::ssl::verify_peer);
    socket_.next_layer().set_verify_callback(asio::ssl::host_name_verification("localhost"));
    // Host name verification checks the certificate but does not send the name; SNI has to be set
    // separately, and before the handshake. The name is given by hand because the connection goes
    // to an address.
    SSL_set_tlsext_host_name(socket_.next_layer().native_handle(), "localhost");

    boost::system::error_code failure = asio::error::would_block;
    bool done = false;
    auto& lowest = beast::get_lowest_layer(socket_);
    lowest.expires_after(kWait);
    // Each step starts the next from its own handler, so done is set only by the first failure or
    // by the end of the last handshake.
    lowest.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
        [&](const boost::system::error_code& e) {
            failure = e;
            if (e) {
                done = true;
                return;
            }
            socket_.next_layer().async_handshake(
                asio::ssl::stream_base::client, [&](const boost::system::error_code& e2) {
                    failure = e2;
                    if (e2) {
                        done = true;
                        return;
                    }
                    // The stream's own timer covered the connect and the TLS handshake. Left
                    // running, it would also cut off later reads and writes; from here on runUntil
                    // keeps the time.
                    lowest.expires_never();
                    socket_.async_handshake("localhost:" + std::to_string(port), "/",
                                            [&](const boost::system::error_code& e3) {
                                                failure = e3;
                                                done = true;
                                            });
                });
        });
    if (!runUntil(done, kWait) || failure) {
        throw std::runtime_error("cannot connect to the device channel: " + failure.message());
    }
}

bool DeviceClient::runUntil(const bool& done, std::chrono::seconds timeout) {
    // An io_context that ran out of work stays stopped, and running it again would return at once
    // without handling anything.
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Runs at most one handler at a time, so done is looked at again after each.
        io_.run_one_until(deadline);
    }
    if (!done) {
        // Abandon the operation: its handler then runs with an error, never later than now.
        beast::get_lowest_layer(socket_).close();
        io_.restart();
        // Runs until no handler is left, while the locals they refer to still exist in the caller.
        io_.run();
        closed_ = true;
    }
    return done;
}

void DeviceClient::sendText(const std::string& text) {
    bool done = false;
    // The mode stays set on the stream, so each of the two senders sets its own before writing.
    socket_.text(true);
    socket_.async_write(asio::buffer(text),
                        [&](const boost::system::error_code&, std::size_t) { done = true; });
    runUntil(done, kWait);
}

void DeviceClient::sendBinary(const std::string& bytes) {
    bool done = false;
    socket_.binary(true);
    socket_.async_write(asio::buffer(bytes),
                        [&](const boost::system::error_code&, std::size_t) { done = true; });
    runUntil(done, kWait);
}

std::optional<nlohmann::json> DeviceClient::receive(std::chrono::seconds timeout) {
    if (closed_) {
        return std::nullopt;
    }
    bool done = false;
    boost::system::error_code failure;
    // A read appends to the buffer; without this the previous message would still be in front of
    // the new one and the two would be parsed as one text.
    buffer_.consume(buffer_.size());
    socket_.async_read(buffer_, [&](const boost::system::error_code& e, std::size_t) {
        failure = e;
        done = true;
    });
    if (!runUntil(done, timeout) || failure) {
        closed_ = true;
        return std::nullopt;
    }
    // With exceptions turned off, text that is not JSON gives a discarded value inside the
    // optional, not a throw.
    return nlohmann::json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
}

std::optional<std::uint16_t> DeviceClient::waitForClose(std::chrono::seconds timeout) {
    // Messages that arrive before the close are read and dropped, and each read gets the full
    // timeout again.
    for (;;) {
        bool done = false;
        boost::system::error_code failure;
        buffer_.consume(buffer_.size());
        socket_.async_read(buffer_, [&](const boost::system::error_code& e, std::size_t) {
            failure = e;
            done = true;
        });
        if (!runUntil(done, timeout)) {
            return std::nullopt;
        }
        if (failure == websocket::error::closed) {
            closed_ = true;
            return socket_.reason().code;
        }
        if (failure) {
            closed_ = true;
            return 0;
        }
    }
}

std::string DeviceClient::registerDevice(const std::string& deviceId, const std::string& topic) {
    send({{"type", "register"}, {"deviceId", deviceId}, {"topic", topic}});
    const auto answer = receive();
    // The type is checked before the rest because an error answer has neither topic nor token, and
    // reading a missing key of a constant object is undefined.
    if (!answer || (*answer)["type"] != "registered" || (*answer)["topic"] != topic ||
        !(*answer)["deviceToken"].is_string()) {
        return {};
    }
    return (*answer)["deviceToken"].get<std::string>();
}

void DeviceClient::ack(const std::string& apnsId) {
    send({{"type", "ack"}, {"apnsId", apnsId}});
}

void DeviceClient::close() {
    if (closed_) {
        return;
    }
    bool done = false;
    socket_.async_close(websocket::close_code::normal,
                        [&](const boost::system::error_code&) { done = true; });
    runUntil(done, kWait);
    closed_ = true;
}

}  // namespace corvane::pushd::testing
