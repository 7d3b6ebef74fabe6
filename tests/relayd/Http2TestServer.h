#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "relayd/PushTransportSettings.h"

namespace corvane::relayd::testing {

// Settings for a push transport to `url` that trust the test PKI's CA, which signs this
// server's certificate.
PushTransportSettings trustingTheLocalCa(const std::string& url);

// A scripted HTTP/2 server (nghttp2) on real TLS with ALPN h2, on a free loopback port and a
// thread of its own: it stands in for the push service where the tests need what pushd never
// does (refused streams, GOAWAY, a small stream limit, answers held back).
class Http2TestServer {
  public:
    struct Request {
        std::size_t connection = 0;  // 0 for the first connection accepted, and so on
        std::int32_t stream = 0;
        std::map<std::string, std::string> headers;  // pseudo-headers included
        std::string body;
    };

    struct Action {
        enum class Kind {
            answer,  // `status`, `body` and an apns-id header when `apnsId` is not empty
            refuse,  // RST_STREAM(REFUSED_STREAM)
            hold,    // no answer until release(), then `status`, `body` and `apnsId`
            goAway,  // GOAWAY naming the latest held stream as the last one; answers the held
                     // streams of the connection but that last one, then closes
        };
        Kind kind = Kind::answer;
        unsigned status = 200;
        std::string body;
        std::string apnsId;

        static Action answered(unsigned status = 200, std::string body = {},
                               std::string apnsId = {}) {
            return {Kind::answer, status, std::move(body), std::move(apnsId)};
        }
        static Action refused() { return {Kind::refuse, 0, {}, {}}; }
        static Action held() { return {Kind::hold, 200, {}, {}}; }
        static Action goneAway() { return {Kind::goAway, 0, {}, {}}; }
    };

    // Decides the n-th request (0-based) of the whole run, on the server's thread.
    using Script = std::function<Action(const Request&, std::size_t index)>;

    Http2TestServer(const std::filesystem::path& certificate,
                    const std::filesystem::path& privateKey, Script script,
                    std::uint32_t maxConcurrentStreams = 100);
    ~Http2TestServer();
    Http2TestServer(const Http2TestServer&) = delete;
    Http2TestServer& operator=(const Http2TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "https://localhost:" + std::to_string(port_); }

    // Answers every held request.
    void release();

    std::vector<Request> requests() const;
    std::size_t connectionsAccepted() const;
    // True when `count` requests arrived within `timeout`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    class Connection;
    void accept();
    std::size_t recordedCount() const;
    void recorded(Request request);

    Script script_;
    const std::uint32_t maxConcurrentStreams_;
    boost::asio::ssl::context tls_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;

    // The server's thread alone.
    std::vector<std::weak_ptr<Connection>> connections_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> requests_;  // guarded by mutex_
    std::size_t accepted_ = 0;       // guarded by mutex_
    std::thread thread_;
};

}  // namespace corvane::relayd::testing
