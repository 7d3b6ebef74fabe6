/*
 * Runs a program with its output and error streams piped back, so that tests can wait for text or
 * for its end. The constructor starts the process and then a reader thread running collect(),
 * which appends to the two texts under mutex_ and signals changed_. The waiting methods sleep on
 * changed_ until their condition holds or closed_ says that nothing more will come. exitStatus_ is
 * outside the lock: the reader never touches it, so the methods that use it belong on one thread.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace corvane::test {

namespace {

// These variables are dropped from the inherited environment, so that settings in the developer's
// shell do not reach the program under test.
bool isServiceSetting(std::string_view variable) {
    return variable.starts_with("PUSHD_") || variable.starts_with("RELAYD_");
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the strings
// themselves, so texts must not change or go away while the result is in use.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!isServiceSetting(*entry)) {
            variables.emplace_back(*entry);
        }
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    auto envp = pointersTo(variables);
    auto argv = pointersTo(argumentTexts);

    std::array<int, 2> output{};
    std::array<int, 2> error{};
    // With O_CLOEXEC another process started meanwhile does not inherit the pipe ends. If one held
    // a write end, the reader would not see the end of the stream. The copies made by adddup2
    // below lack the flag, so the program keeps its two streams.
    if (pipe2(output.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe2(error.data(), O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        throw std::runtime_error("pipe failed");
    }
    std::array<int, 2> wake{};
    if (pipe2(wake.data(), O_CLOEXEC) != 0) {
        for (const int fd : {output[0], output[1], error[0], error[1]}) {
            close(fd);
        }
        throw std::runtime_error("pipe failed");
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    // The program starts with SIGPIPE as a shell leaves it, even when this test ignores it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or the pipes would stay open after the program ends
    // and the reader would wait forever.
    close(output[1]);
    close(error[1]);
    // The destructor does not run when a constructor throws, so the remaining descriptors are
    // closed by hand.
    if (spawned != 0) {
        for (const int fd : {output[0], error[0], wakeRead_, wakeWrite_}) {
            close(fd);
        }
        throw std::runtime_error("cannot start " + program);
    }
    // Started last, when all that collect() uses is ready. The thread takes over the two read ends
    // and closes them.
    reader_ = std::thread(
        [this, outputFd = output[0], errorFd = error[0]] { collect(outputFd, errorFd); });
}

ChildProcess::~ChildProcess() {
    // Killing the process also closes its pipes, which lets the reader finish and the join below
    // return. The wake pipe is closed after the join because the reader polls it until then.
    if (!exitStatus_) {
        kill(pid_, SIGKILL);
        waitForExit(std::chrono::minutes(1));
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    close(wakeRead_);
    close(wakeWrite_);
}

// Wakes the reader through the wake pipe and waits until it has closed the read ends. After that,
// a write by the program finds no reader. If the reader has already finished, closed_ is set and
// this returns at once.
void ChildProcess::closeOutput() {
    const char wake = 1;
    if (write(wakeWrite_, &wake, 1) != 1) {
        throw std::runtime_error("cannot wake the output reader");
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_; });
}

bool ChildProcess::running() {
    if (exitStatus_) {
        return false;
    }
    int status = 0;
    // WNOHANG makes this return 0 while the process runs. Once it has ended, the call also reaps
    // it, which works a single time, so the status has to be stored.
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return true;
    }
    // An end by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void ChildProcess::collect(int outputFd, int errorFd) {
    std::array<pollfd, 3> fds{pollfd{outputFd, POLLIN, 0}, pollfd{errorFd, POLLIN, 0},
                              pollfd{wakeRead_, POLLIN, 0}};
    std::array<std::string*, 2> targets{&output_, &error_};
    int open = 2;
    bool closedByTest = false;
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The wake pipe is looked at first, so output still waiting in the pipes is dropped when
        // the test closes them.
        if (fds[2].revents != 0) {
            for (std::size_t i = 0; i < targets.size(); ++i) {
                if (fds[i].fd >= 0) {
                    close(fds[i].fd);
                }
            }
            closedByTest = true;
            break;
        }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // poll skips negative descriptors and reports 0 for them, so -1 retires a stream that
            // has ended. A hang-up is reported without being asked for, and the read then returns
            // 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const auto count = read(fds[i].fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            const std::scoped_lock lock(mutex_);
            targets[i]->append(buffer.data(), static_cast<std::size_t>(count));
            changed_.notify_all();
        }
    }
    const std::scoped_lock lock(mutex_);
    closed_ = true;
    // Tells waitForExit() whether the pipes closed because the test asked for it, in which case
    // the process may still be running.
    outputClosed_ = closedByTest;
    changed_.notify_all();
}

bool ChildProcess::waitForError(const std::function<bool(const std::string&)>& matches,
                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    bool matched = false;
    // The condition is checked before the first sleep, so text that came earlier counts. matches
    // runs with mutex_ held and must not call standardError(), which takes the same lock.
    changed_.wait_for(lock, timeout, [&] {
        matched = matches(error_);
        return matched || closed_;
    });
    return matched;
}

std::optional<std::string> ChildProcess::waitForErrorLine(const std::string& text,
                                                          std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    waitForError(
        [&](const std::string& error) {
            std::size_t start = 0;
            // Only lines that already have their newline are looked at. Otherwise a port number
            // could be read when just its first digits had arrived.
            for (auto end = error.find('\n'); end != std::string::npos;
                 start = end + 1, end = error.find('\n', start)) {
                auto line = error.substr(start, end - start);
                if (line.find(text) != std::string::npos) {
                    found = std::move(line);
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::string ChildProcess::standardError() const {
    const std::scoped_lock lock(mutex_);
    return error_;
}

std::string ChildProcess::standardOutput() const {
    const std::scoped_lock lock(mutex_);
    return output_;
}

void ChildProcess::signal(int number) const {
    // Once the status is known the process has been reaped and its number may belong to another
    // one, so nothing is sent.
    if (!exitStatus_) {
        kill(pid_, number);
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (exitStatus_) {
        return exitStatus_;
    }
    {
        // The pipes close when the process ends (it starts no children of its own).
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return closed_; })) {
            return std::nullopt;
        }
    }
    if (outputClosed_) {
        // The pipes no longer tell when the process ends: look until the deadline.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exitStatus_;
    }
    int status = 0;
    // The pipes have closed by themselves, so the process is ending and this blocking wait should
    // be short.
    if (waitpid(pid_, &status, 0) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exitStatus_;
}

std::uint16_t portFrom(ChildProcess& process, const std::string& prefix) {
    const auto line = process.waitForErrorLine(prefix, kProcessWait);
    if (!line || line->rfind(':') == std::string::npos) {
        ADD_FAILURE() << "no '" << prefix << "' line in:\n" << process.standardError();
        return 0;
    }
    // The port is taken from after the last colon, so colons earlier in the line do no harm. stoi
    // stops at the first character that is not a digit.
    return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

}  // namespace corvane::test
