#pragma once

#include <string_view>

namespace corvane::relayd {

// Why a request to the push service got no HTTP answer.
enum class TransportError {
    CouldNotConnect,   // name lookup or TCP connection failed
    TlsFailure,        // handshake failed or the push service's certificate is not trusted
    TimedOut,          // no answer in time
    ConnectionBroken,  // the connection or the HTTP/2 stream broke mid-request
    ShuttingDown,      // relayd is stopping
    Other,
};

// One readable sentence per kind, for the access log.
std::string_view describe(TransportError error);
// The kind's name ("CouldNotConnect"), for a metric's label.
std::string_view nameOf(TransportError error);

}  // namespace corvane::relayd
