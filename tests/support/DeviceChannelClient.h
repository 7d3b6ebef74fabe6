#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::test {

// A simulated device on pushd's device channel: a WebSocket over verified TLS carrying JSON
// text messages. Every wait has a deadline; nothing blocks forever.
class DeviceChannelClient {
  public:
    static constexpr std::chrono::milliseconds kWait = std::chrono::seconds(30);

    // Connects to 127.0.0.1:`port`, verifies the certificate for "localhost" against `caFile`
    // and completes the WebSocket handshake. Throws when it cannot.
    DeviceChannelClient(std::uint16_t port, const std::filesystem::path& caFile);
    ~DeviceChannelClient();
    DeviceChannelClient(const DeviceChannelClient&) = delete;
    DeviceChannelClient& operator=(const DeviceChannelClient&) = delete;

    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    void send(const nlohmann::json& message) { sendText(message.dump()); }

    // The next text as it came, or none when the connection closed or nothing came in time.
    std::optional<std::string> receiveText(std::chrono::milliseconds timeout = kWait);
    // The next message (a discarded value when it is not JSON), none as for receiveText().
    std::optional<nlohmann::json> receive(std::chrono::milliseconds timeout = kWait);
    // The next message of `type`, skipping others; none as for receive().
    std::optional<nlohmann::json> waitForMessage(const std::string& type,
                                                 std::chrono::milliseconds timeout = kWait);
    // Waits for the peer to close: its close code, 0 when the connection ended without a close
    // frame (reset, end of stream), none when it did not end in time.
    std::optional<std::uint16_t> waitForClose(std::chrono::milliseconds timeout = kWait);

    // Sends "register" and returns the token of the "registered" answer ("" on anything else).
    std::string registerDevice(const std::string& deviceId,
                               const std::string& topic = "dev.corvane.Corvane",
                               const std::string& environment = "development");
    // Sends "ack" for the push `apnsId`.
    void ack(const std::string& apnsId);
    // A clean close (code 1000), waiting for the peer's answer.
    void close();

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace corvane::test
