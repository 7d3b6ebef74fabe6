/*
 * Starts pushd as a child process, reads its standard error through a pipe on a background thread,
 * and lets tests wait for text, ports or the exit. The reader appends to output_ under mutex_ and
 * signals changed_, on which the waiting methods sleep. End of output doubles as the sign that the
 * process is ending, so reap waits for it before collecting the status. Call waitUntilListening
 * before using the ports, which are 0 until then.
 */
#include "PushdProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

// Passed to posix_spawn so that the child inherits the test's environment.
extern char** environ;

namespace corvane::pushd::testing {

std::filesystem::path pkiDir() {
    const char* dir = std::getenv("CORVANE_TEST_PKI_DIR");
    if (dir == nullptr) {
        throw std::runtime_error("CORVANE_TEST_PKI_DIR is not set");
    }
    return dir;
}

std::filesystem::path freshDirectory(const std::string& name) {
    static std::atomic<int> counter{0};
    // The process id separates test programs running in parallel, and the counter separates calls
    // within one program, giving names such as "pushd-4321-0-Name".
    const auto dir =
        std::filesystem::path(::testing::TempDir()) /
        ("pushd-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
    // Process ids are reused, so a folder of the same name may remain from an earlier run.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

PushdProcess::PushdProcess(const std::vector<std::string>& arguments) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made onto standard error below
    // does not inherit the flag and stays open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> all{PUSHD_EXECUTABLE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers refer to the strings in `all`, which must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (auto& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawn(&pid_, PUSHD_EXECUTABLE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed by now in either case. If it stayed open, the reader would
    // never see end of file after the child exits.
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " PUSHD_EXECUTABLE);
    }
    // The thread receives the read end by value and closes it itself when output ends.
    reader_ = std::thread([this, fd = fds[0]] { readOutput(fd); });
}

PushdProcess::~PushdProcess() {
    // A positive pid means the child has not been reaped. Killing it comes before the join,
    // because the reader blocks until the child's end of the pipe closes.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

// Port 0 lets the system pick free ports, so parallel tests do not collide; waitUntilListening
// learns the actual numbers from the output.
std::vector<std::string> PushdProcess::standardArguments(
    const std::optional<std::filesystem::path>& stateDir) {
    const auto pki = pkiDir();
    std::vector<std::string> arguments = {
        "--cert",
        (pki / "localhost.pem").string(),
        "--key",
        (pki / "localhost.key").string(),
        "--trusted-key",
        "LOCALKEY01:CORVANETM1:" + (pki / "provider.pub.pem").string(),
        "--provider-listen",
        "127.0.0.1:0",
        "--device-listen",
        "127.0.0.1:0"};
    if (stateDir) {
        arguments.push_back("--state-dir");
        arguments.push_back(stateDir->string());
    }
    return arguments;
}

void PushdProcess::readOutput(int fd) {
    char buffer[4096];
    for (;;) {
        const auto size = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is not the end of the output, so it is tried again.
        if (size < 0 && errno == EINTR) {
            continue;
        }
        // Taken after the read, so a blocked read does not keep others from the collected output.
        std::lock_guard lock(mutex_);
        // End of file and a read error are treated alike: waiters are woken, since no more text
        // will come.
        if (size <= 0) {
            outputClosed_ = true;
            changed_.notify_all();
            break;
        }
        output_.append(buffer, static_cast<std::size_t>(size));
        changed_.notify_all();
    }
    ::close(fd);
}

namespace {

// The port of the "pushd: <what> on 127.0.0.1:PORT" line, once the whole line is there.
std::optional<std::uint16_t> announcedPort(const std::string& output, const std::string& what) {
    const auto prefix = "pushd: " + what + " on 127.0.0.1:";
    const auto start = output.find(prefix);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const auto digits = start + prefix.size();
    const auto end = output.find('\n', digits);
    if (end == std::string::npos || end == digits) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoi(output.substr(digits, end - digits)));
}

}  // namespace

bool PushdProcess::waitUntilListening(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::uint16_t> provider;
    std::optional<std::uint16_t> device;
    // The whole output is searched again after each wake-up, so the two lines may arrive in either
    // order and in pieces.
    changed_.wait_for(lock, timeout, [&] {
        provider = announcedPort(output_, "provider API");
        device = announcedPort(output_, "device channel");
        // Closed output ends the wait early, so a failed start does not use up the full timeout.
        return (provider && device) || outputClosed_;
    });
    if (!provider || !device) {
        return false;
    }
    providerPort_ = *provider;
    devicePort_ = *device;
    return true;
}

bool PushdProcess::waitForOutput(const std::string& text, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // The wait also ends when output closes, hence the second search below, which tells a
        // match from an exit.
        return output_.find(text) != std::string::npos || outputClosed_;
    }) && output_.find(text) != std::string::npos;
}

std::string PushdProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::optional<int> PushdProcess::stop(int signal, std::chrono::seconds timeout) {
    // After a successful reap pid_ is -1, and kill with -1 would signal every process the user may
    // signal. A second stop therefore returns none.
    if (pid_ <= 0) {
        return std::nullopt;
    }
    ::kill(pid_, signal);
    return reap(timeout);
}

std::optional<int> PushdProcess::waitForExit(std::chrono::seconds timeout) {
    return reap(timeout);
}

std::optional<int> PushdProcess::reap(std::chrono::seconds timeout) {
    {
        // Standard error closes when the process ends.
        std::unique_lock lock(mutex_);
        // Waiting on the condition gives a time limit that a plain waitpid lacks. On timeout pid_
        // is kept, so the destructor can still act on it.
        if (!changed_.wait_for(lock, timeout, [&] { return outputClosed_; })) {
            return std::nullopt;  // the destructor kills it
        }
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) {
        return std::nullopt;
    }
    // Marks the child as collected, so the destructor does not signal an id that the system may
    // have given to another process.
    pid_ = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // Follows the shell convention: an end by SIGKILL (9) gives 137, and by SIGTERM (15) gives
    // 143.
    return 128 + WTERMSIG(status);
}

}  // namespace corvane::pushd::testing
