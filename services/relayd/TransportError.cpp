/*
 * Maps each kind of transport failure to two fixed texts, a phrase to read and a short name. The
 * returned views refer to string literals, so they stay valid for the whole run.
 */
#include "relayd/TransportError.h"

namespace corvane::relayd {

std::string_view describe(TransportError error) {
    switch (error) {
        case TransportError::CouldNotConnect:
            return "could not connect to the push service";
        case TransportError::TlsFailure:
            return "TLS with the push service failed";
        case TransportError::TimedOut:
            return "the push service did not answer in time";
        case TransportError::ConnectionBroken:
            return "the connection to the push service broke";
        case TransportError::ShuttingDown:
            return "relayd is shutting down";
        // Leaves the switch for the general text below, which also covers a value outside the
        // enum. Without a default label, compilers can warn when a new kind has no case.
        case TransportError::Other:
            break;
    }
    return "the request to the push service failed";
}

std::string_view nameOf(TransportError error) {
    switch (error) {
        case TransportError::CouldNotConnect:
            return "CouldNotConnect";
        case TransportError::TlsFailure:
            return "TlsFailure";
        case TransportError::TimedOut:
            return "TimedOut";
        case TransportError::ConnectionBroken:
            return "ConnectionBroken";
        case TransportError::ShuttingDown:
            return "ShuttingDown";
        case TransportError::Other:
            break;
    }
    return "Other";
}

}  // namespace corvane::relayd
