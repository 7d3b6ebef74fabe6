#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

// How long a test waits for a program it started to say something or to end: generous, as a
// sanitizer build on a busy machine is slow.
inline constexpr std::chrono::seconds kProcessWait{60};

// A program run as a real process, its standard output and error collected as they come.
// Killed (SIGKILL) on destruction if it is still running.
class ChildProcess {
  public:
    // `environment` entries ("NAME=value") are added to the test's own environment, from which
    // every PUSHD_ and RELAYD_ variable is removed first, so that a developer's settings never
    // change what a test sees.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first whole line of standard error that holds `text`; none if the process ends or
    // `timeout` passes first.
    std::optional<std::string> waitForErrorLine(const std::string& text,
                                                std::chrono::milliseconds timeout);
    // True once `matches` holds for the standard error written so far; false if the process
    // ends or `timeout` passes first.
    bool waitForError(const std::function<bool(const std::string&)>& matches,
                      std::chrono::milliseconds timeout);
    std::string standardError() const;
    std::string standardOutput() const;

    // Closes the reading ends of both pipes, as `program | head -1` does once head has its
    // line: from then on each write of the process to its standard output or error fails.
    // What was collected so far stays readable.
    void closeOutput();
    // True while the process has not ended (it is reaped when it has).
    bool running();

    pid_t pid() const { return pid_; }
    // Sends `number` unless the process has already been reaped.
    void signal(int number) const;
    // The exit status, or 128 + the signal that ended it; none if it is still running after
    // `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    std::optional<int> stop(int signalNumber, std::chrono::milliseconds timeout) {
        signal(signalNumber);
        return waitForExit(timeout);
    }

  private:
    void collect(int outputFd, int errorFd);

    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    int wakeRead_ = -1;  // written to by closeOutput, so that the reader stops
    int wakeWrite_ = -1;
    bool outputClosed_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    std::string error_;
    bool closed_ = false;
    std::thread reader_;
};

// The port at the end of the first standard-error line of `process` that holds `prefix`
// ("...:PORT"); 0, and a test failure, if none comes within kProcessWait.
std::uint16_t portFrom(ChildProcess& process, const std::string& prefix);

}  // namespace corvane::test
