#pragma once

#include <boost/beast/http/status.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "net/ListenerSettings.h"

namespace corvane::httpserver {

// One answer with its body whole.
struct HttpAnswer {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string contentType{};
    std::string body{};
    std::string allow = {};  // the Allow header (with 405), when not empty
};

// What a service decides about its side API's connections; the server applies the rest alike.
struct HttpServerSettings {
    net::ConnectionExecutor executor = net::ConnectionExecutor::ownStrand;
    // Connections accepted while this many are open (from one client address) are closed at
    // once; none: no cap.
    std::optional<std::size_t> maxConnections{};
    std::optional<std::size_t> maxConnectionsPerAddress{};
    // The wait for a request's first byte, on a new or a kept-alive connection.
    std::chrono::milliseconds idleTimeout{};
    // From a request's first byte to its end (its header, and a body if one is sent), however
    // slowly its bytes trickle in.
    std::chrono::milliseconds requestTimeout{};
    std::chrono::milliseconds writeTimeout{};
    std::size_t maxBodyBytes = 0;
    std::size_t maxHeaderBytes = 0;
    // What the first read of a request asks for; Beast's parser reads the rest.
    std::size_t firstReadBytes = 1024;
    // The Server header of every answer.
    std::string serverName{};
    // The answer to a body over maxBodyBytes, after which the connection closes; none: the
    // connection closes without one.
    std::optional<HttpAnswer> bodyTooLarge{};

    // A stream's reader that lets this much wait unread is dropped; `slowStreamReader` is told
    // how much was waiting.
    std::size_t maxStreamBacklog = 1024 * 1024;
    std::function<void(std::size_t waiting)> slowStreamReader{};
    // Written to a stream after each such interval, so that the reader and the proxies between
    // know it is alive.
    std::chrono::milliseconds streamHeartbeat{15000};
    std::string streamHeartbeatBytes{};
};

}  // namespace corvane::httpserver
