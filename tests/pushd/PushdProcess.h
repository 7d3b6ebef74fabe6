#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::pushd::testing {

// The test PKI folder (CORVANE_TEST_PKI_DIR).
std::filesystem::path pkiDir();

// A fresh, empty folder under the test's temporary directory.
std::filesystem::path freshDirectory(const std::string& name);

// pushd as a real process, its standard error collected line by line.
class PushdProcess {
  public:
    // Starts pushd with `arguments` (no program name).
    explicit PushdProcess(const std::vector<std::string>& arguments);
    ~PushdProcess();
    PushdProcess(const PushdProcess&) = delete;
    PushdProcess& operator=(const PushdProcess&) = delete;

    // The usual arguments: test certificates, the local trusted key, port 0 on both listeners.
    static std::vector<std::string> standardArguments(
        const std::optional<std::filesystem::path>& stateDir);

    // Waits for both "... on 127.0.0.1:PORT" lines; false when pushd exits first or too late.
    bool waitUntilListening(std::chrono::seconds timeout = std::chrono::seconds(30));
    std::uint16_t providerPort() const { return providerPort_; }
    std::uint16_t devicePort() const { return devicePort_; }

    // Waits until standard error holds `text`.
    bool waitForOutput(const std::string& text,
                       std::chrono::seconds timeout = std::chrono::seconds(30));
    std::string output() const;
    pid_t pid() const { return pid_; }

    // Sends `signal` and waits for the exit; the exit status, or 128 + the signal that ended
    // it, or none when it did not end in time (it is then killed).
    std::optional<int> stop(int signal, std::chrono::seconds timeout = std::chrono::seconds(30));
    // Waits for an exit that needs no signal (a start-up failure).
    std::optional<int> waitForExit(std::chrono::seconds timeout = std::chrono::seconds(30));

  private:
    void readOutput(int fd);
    std::optional<int> reap(std::chrono::seconds timeout);

    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool outputClosed_ = false;
    std::uint16_t providerPort_ = 0;
    std::uint16_t devicePort_ = 0;
};

}  // namespace corvane::pushd::testing
