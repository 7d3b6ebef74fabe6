#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace corvane::test {

// The programs under test: as built next to the tests, or the ones that
// CORVANE_PUSHD_EXECUTABLE and CORVANE_RELAYD_EXECUTABLE name (the package check points them at
// the installed programs).
std::string pushdExecutable();
std::string relaydExecutable();

// pushd as a real process; what it says is on its standard error.
class PushdProcess {
  public:
    // Starts pushd with `arguments` (no program name).
    explicit PushdProcess(const std::vector<std::string>& arguments);

    // The usual arguments: test certificates, the local trusted key, port 0 on the three
    // listeners.
    static std::vector<std::string> standardArguments(
        const std::optional<std::filesystem::path>& stateDir);

    // Waits for the "... on 127.0.0.1:PORT" lines (the testing API's unless it is off, the
    // production provider API's when --production-listen is among the arguments); false
    // when pushd exits first or too late.
    bool waitUntilListening(std::chrono::seconds timeout = std::chrono::seconds(30));
    std::uint16_t providerPort() const { return providerPort_; }
    std::uint16_t devicePort() const { return devicePort_; }
    std::uint16_t apiPort() const { return apiPort_; }
    // 0 without --production-listen.
    std::uint16_t productionPort() const { return productionPort_; }

    // Waits until standard error holds `text`.
    bool waitForOutput(const std::string& text,
                       std::chrono::seconds timeout = std::chrono::seconds(30));
    std::string output() const { return process_.standardError(); }
    pid_t pid() const { return process_.pid(); }
    // See ChildProcess.
    void closeOutput() { process_.closeOutput(); }
    bool running() { return process_.running(); }

    // Sends `signal` and waits for the exit: the exit status, or 128 + the signal that ended
    // it, or none when it did not end in time (it is killed when this object goes).
    std::optional<int> stop(int signal, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        return process_.stop(signal, timeout);
    }
    // Waits for an exit that needs no signal (a start-up failure).
    std::optional<int> waitForExit(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        return process_.waitForExit(timeout);
    }

  private:
    ChildProcess process_;
    std::uint16_t providerPort_ = 0;
    std::uint16_t devicePort_ = 0;
    std::uint16_t apiPort_ = 0;
    std::uint16_t productionPort_ = 0;
    bool apiOff_ = false;            // --api-listen off
    bool productionWanted_ = false;  // --production-listen given
};

}  // namespace corvane::test
