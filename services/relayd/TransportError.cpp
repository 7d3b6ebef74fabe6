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
        case TransportError::Other:
            break;
    }
    return "the request to the push service failed";
}

}  // namespace corvane::relayd
