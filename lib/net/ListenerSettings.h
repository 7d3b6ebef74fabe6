#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace corvane::net {

// How long each phase of one connection may take; none leaves that phase without a deadline of
// its own. The listener only carries them: the program's sessions apply them.
struct ConnectionTimeouts {
    std::optional<std::chrono::milliseconds> tlsHandshake{};
    // From the first byte of a request to the end of its header.
    std::optional<std::chrono::milliseconds> header{};
    // Reading a request's body once its header is in.
    std::optional<std::chrono::milliseconds> body{};
    // An open connection waiting for its next request or message.
    std::optional<std::chrono::milliseconds> idle{};
};

// Where the listener and its connections run.
enum class ConnectionExecutor {
    // Each connection gets a strand of its own, and so does the acceptor: the io_context may
    // be run by several threads.
    ownStrand,
    // The acceptor and every connection use the io_context's executor as it is: for a program
    // that runs its io_context on one thread and shares state between connections.
    shared,
};

struct ListenerSettings {
    ConnectionExecutor executor = ConnectionExecutor::ownStrand;
    // A connection accepted while this many are open is closed at once; none: no cap.
    std::optional<std::size_t> maxConnections{};
    // The same for the connections open from the accepted one's client: its IPv4 address or
    // its IPv6 /64 (see clientNetwork).
    std::optional<std::size_t> maxConnectionsPerAddress{};
    // Connections closed for a cap are reported at most once in this interval, with their
    // count, so that a flood cannot flood the log as well.
    std::chrono::milliseconds refusalReportInterval{1000};
    // After an accept error such as "too many open files", waits this long before trying
    // again rather than spinning on the same error.
    std::chrono::milliseconds acceptRetryDelay{100};
    ConnectionTimeouts timeouts{};
};

}  // namespace corvane::net
