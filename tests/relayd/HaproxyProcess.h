#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace corvane::test {

// One relayd behind the proxy: its HTTPS port, and the plain HTTP admin port whose /healthz
// the proxy checks.
struct ProxiedRelayd {
    std::uint16_t httpsPort = 0;
    std::uint16_t adminPort = 0;
};

// The proxy's configuration for relayd instances: TLS in front with `certificateAndKey` (one PEM
// file), X-Forwarded-For added, round robin over `backends` with TLS verified against `caFile`
// for "localhost", health checks on /healthz, and a request that could not reach an instance
// sent to another. One log line per request on standard output: "STATUS TERMINATION
// BACKEND/SERVER RETRIES". The frontend listens on `listen` (an address or "fd@N"); the runtime
// API on the Unix socket `adminSocket`.
std::string haproxyConfiguration(const std::string& listen,
                                 const std::filesystem::path& adminSocket,
                                 const std::filesystem::path& certificateAndKey,
                                 const std::filesystem::path& caFile,
                                 const std::vector<ProxiedRelayd>& backends);

// HAProxy (/usr/sbin/haproxy) as a real process in the foreground, its configuration and
// certificate in `directory`, listening on a loopback port that the test bound for it (handed
// over as a descriptor, so that no other program can take it meanwhile). Killed when this goes.
class HaproxyProcess {
  public:
    HaproxyProcess(const std::filesystem::path& directory, const std::filesystem::path& pkiDir,
                   const std::vector<ProxiedRelayd>& backends);

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(port_) + path;
    }
    // Its log lines so far, and what it said on standard error.
    std::string log() const { return process_->standardOutput(); }
    std::string errors() const { return process_->standardError(); }
    // The log's requests counted by "STATUS TERMINATION", e.g. "200 ----", "502 SH--".
    std::map<std::string, std::size_t> answersByKind() const;
    // What it logged but requests (a server going down or up, say), and its standard error.
    std::string events() const;
    // How many requests it sent again to another server after a failed connection.
    std::size_t redispatched() const;

    // Takes relayd number `server` (from 1) out of the rotation ("maintenance"): no new request
    // goes to it; those under way finish.
    void drain(int server);
    // Requests under way at relayd number `server`.
    std::size_t requestsAt(int server);
    // A runtime API command's answer.
    std::string command(const std::string& line);
    std::optional<int> stop(std::chrono::seconds timeout);

  private:
    std::filesystem::path adminSocket_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace corvane::test
