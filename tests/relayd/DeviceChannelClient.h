#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::relayd::testing {

// A simulated device on pushd's device channel (a WebSocket over TLS, JSON text messages):
// registers for a topic to get a device token, then receives the pushes sent to it.
class DeviceChannelClient {
  public:
    // Connects and verifies pushd's certificate against `caFile`. Throws on failure.
    DeviceChannelClient(std::uint16_t port, const std::filesystem::path& caFile);
    ~DeviceChannelClient();

    // The device token (hex) pushd issued, or none.
    std::optional<std::string> registerDevice(const std::string& deviceId,
                                              const std::string& topic);
    // The next message of `type`, skipping others; none after `timeout`.
    std::optional<nlohmann::json> waitForMessage(const std::string& type,
                                                 std::chrono::milliseconds timeout);
    void send(const nlohmann::json& message);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace corvane::relayd::testing
