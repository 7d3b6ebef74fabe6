#pragma once

#include <string_view>

#include "curl/Failure.h"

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

// The transport error for a failed transfer. Certificate failures are all TlsFailure; a
// transfer cancelled by the loop's stop is ShuttingDown.
TransportError transportErrorFor(curl::FailureKind failure);

// One readable sentence per kind, for the access log.
std::string_view describe(TransportError error);
// The kind's name ("CouldNotConnect"), for a metric's label.
std::string_view nameOf(TransportError error);

}  // namespace corvane::relayd
