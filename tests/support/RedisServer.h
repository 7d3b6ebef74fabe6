#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace corvane::test {

// A redis-server of the test's own: loopback only, a free port, nothing saved to disk, its
// folder fresh. Killed when this object goes.
class RedisServer {
  public:
    // Starts it and waits until it answers PING; throws when it cannot.
    RedisServer();
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    std::uint16_t port() const { return port_; }
    // redis://127.0.0.1:PORT
    std::string address() const;

    // Ends the server (SIGTERM) and waits until it has; every connection to it closes.
    void stop();
    // Starts it again on the same port, empty, and waits until it answers.
    void start();

    // Runs one command on a connection of its own and answers the reply as text: a string or
    // status as it is, an integer in decimal, nil as "(nil)", an array as its elements each
    // on a line. Throws on an error reply or when the server cannot be reached.
    std::string command(const std::vector<std::string>& arguments) const;

  private:
    // Starts redis-server on `port` and waits for it; false when it ended first.
    bool launch(std::uint16_t port);

    std::filesystem::path directory_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace corvane::test
