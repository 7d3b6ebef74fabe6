#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// A blocking WebSocket client for the web shell, as the page would be: it connects to the
// shell's own address with the shell's Origin, sends text and reads text with a deadline. Its
// io_context is its own, run only inside its calls, so the test's thread never shares one with
// the host. Kept to this small interface so that another client can take its place.
class ShellSocketClient {
  public:
    ShellSocketClient();
    ~ShellSocketClient();
    ShellSocketClient(const ShellSocketClient&) = delete;
    ShellSocketClient& operator=(const ShellSocketClient&) = delete;

    // Opens ws://127.0.0.1:port/target with Origin http://127.0.0.1:port. Throws on failure.
    void connect(std::uint16_t port, const std::string& target);
    void sendText(const std::string& text);
    // The next text message, or none when none came within `timeout` (the connection is then
    // unusable) or the connection ended.
    std::optional<std::string> receiveText(std::chrono::steady_clock::duration timeout);
    // Writes every text in order as fast as the connection takes them while reading what comes,
    // as a page's script that sends in a loop does: `received` gets each message read until it
    // returns false. False when the connection ended, or `timeout` passed, before all went out
    // and `received` was done (the connection is then unusable).
    bool sendAllWhileReading(const std::vector<std::string>& texts,
                             const std::function<bool(const std::string&)>& received,
                             std::chrono::steady_clock::duration timeout);
    void close();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane::test
