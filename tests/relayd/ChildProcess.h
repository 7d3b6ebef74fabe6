#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::relayd::testing {

// A program run as a real process, its standard output and error collected as they come.
// Killed (SIGKILL) on destruction if it is still running.
class ChildProcess {
  public:
    // `environment` entries ("NAME=value") are added to the test's own environment, from
    // which every RELAYD_ variable is removed first.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first line of standard error that holds `text`, once it has been written; none
    // if the process ends or `timeout` passes first.
    std::optional<std::string> waitForErrorLine(const std::string& text,
                                                std::chrono::milliseconds timeout);
    std::string standardError() const;
    std::string standardOutput() const;

    void signal(int number) const;
    // The exit status, or 128 + the signal that ended it; none if it is still running after
    // `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  private:
    void collect(int outputFd, int errorFd);

    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    std::string error_;
    bool closed_ = false;
    std::thread reader_;
};

}  // namespace corvane::relayd::testing
