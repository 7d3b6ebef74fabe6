#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::testing {

// A request as the server read it.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;  // In the order they came.
    std::string body;
    std::size_t connection = 0;  // Which accepted connection carried it, counted from 1.

    // The values of every field called `name` (case-insensitive).
    std::vector<std::string> values(const std::string& name) const;
};

// An HTTP answer, sent at once; the connection stays open for more requests.
struct CannedAnswer {
    unsigned status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> fields{};
};
// Bytes written as they are; then the server closes the connection.
struct RawAnswer {
    std::string bytes;
};
// An answer sent only once the test calls releaseHeldAnswers().
struct HeldAnswer {
    CannedAnswer answer;
};
// Bytes written as they are; then the server keeps the connection open and says nothing.
struct StalledAnswer {
    std::string bytes;
};
// Pieces of bytes written one after another with `gap` between them; then the server closes.
struct TrickledAnswer {
    std::vector<std::string> pieces;
    std::chrono::milliseconds gap{0};
};
// Nothing: the server resets the connection (a TCP RST), after it read the request whole.
struct ResetAnswer {};
using Answer =
    std::variant<CannedAnswer, RawAnswer, HeldAnswer, StalledAnswer, TrickledAnswer, ResetAnswer>;

// A real HTTPS/1.1 server on 127.0.0.1 (a port the system picks), on a thread of its own,
// that answers each request as the test says and records what it read.
class LoopbackHttpsServer {
  public:
    using Answering = std::function<Answer(const ReceivedRequest&)>;

    LoopbackHttpsServer(const std::filesystem::path& certificateChain,
                        const std::filesystem::path& privateKey, Answering answering);
    ~LoopbackHttpsServer();

    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    unsigned short port() const;
    // "https://127.0.0.1:<port>", with no path.
    std::string baseAddress() const;

    std::vector<ReceivedRequest> requests() const;
    // Waits until `count` requests were read; false when that took longer than `timeout`.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    std::size_t acceptedConnections() const;

    void releaseHeldAnswers();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
