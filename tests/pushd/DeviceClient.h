#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvane::pushd::testing {

// A simulated device on pushd's device channel: a Beast WebSocket client over verified TLS.
// Every wait has a deadline; nothing blocks forever.
class DeviceClient {
  public:
    static constexpr auto kWait = std::chrono::seconds(30);

    // Connects and completes the TLS and WebSocket handshakes; throws when it cannot.
    DeviceClient(std::uint16_t port, const std::filesystem::path& caFile);

    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    void send(const nlohmann::json& message) { sendText(message.dump()); }

    // The next message, or none when the connection closed or nothing came in time.
    std::optional<nlohmann::json> receive(std::chrono::seconds timeout = kWait);
    // Waits for the peer to close: its close code, 0 when the connection ended without a close
    // frame (reset, end of stream), none when it did not end in time.
    std::optional<std::uint16_t> waitForClose(std::chrono::seconds timeout = kWait);

    // Sends "register" and returns the token of the "registered" answer ("" on anything else).
    std::string registerDevice(const std::string& deviceId,
                               const std::string& topic = "dev.corvane.Corvane");
    void ack(const std::string& apnsId);
    void close();

  private:
    bool runUntil(const bool& done, std::chrono::seconds timeout);

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> socket_;
    boost::beast::flat_buffer buffer_;
    bool closed_ = false;
};

}  // namespace corvane::pushd::testing
