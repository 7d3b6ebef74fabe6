#include "relayd/TransportError.h"

namespace corvane::relayd {

TransportError transportErrorFor(curl::FailureKind failure) {
    using Kind = curl::FailureKind;
    switch (failure) {
        case Kind::cannotResolveHost:
        case Kind::cannotConnect:
            return TransportError::CouldNotConnect;
        case Kind::tlsFailed:
        case Kind::serverCertificateUntrusted:
        case Kind::serverCertificateForAnotherHost:
        case Kind::serverCertificateHasBadDate:
            return TransportError::TlsFailure;
        case Kind::timedOut:
            return TransportError::TimedOut;
        case Kind::connectionLost:
            return TransportError::ConnectionBroken;
        case Kind::cancelled:
            return TransportError::ShuttingDown;
        case Kind::invalidRequest:
        case Kind::badUrl:
        case Kind::unsupportedScheme:
        case Kind::badServerResponse:
        case Kind::tooManyRedirects:
        case Kind::other:
            break;
    }
    return TransportError::Other;
}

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
