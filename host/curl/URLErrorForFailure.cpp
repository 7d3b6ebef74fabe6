/*
 * Turns a failure kind of the HTTP client into the platform's error value. urlErrorFor asks
 * textFor for a code and a sentence, then joins them with the URL error domain. The kind is the
 * sole input, so no detail of the transfer itself can end up in the error.
 */
#include "host/curl/URLErrorForFailure.h"

#include <string>

#include "platform/URLError.h"

namespace corvane {

namespace {

// The description points at a string literal, which lives as long as the program, so copies of
// this struct need no ownership.
struct FailureText {
    URLError::Code code;
    const char* description;
};

FailureText textFor(curl::FailureKind failure) {
    using Kind = curl::FailureKind;
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added later without a text. A kind that matches no case still gets the unknown error below.
    switch (failure) {
        case Kind::cancelled:
            return {URLError::cancelled, "The request was cancelled."};
        case Kind::badUrl:
            return {URLError::badURL, "The address is not a valid URL."};
        // Shares its code with badUrl; just the sentence tells a bad method or header field from a
        // bad address.
        case Kind::invalidRequest:
            return {URLError::badURL,
                    "The request has a method or header field that cannot be sent."};
        case Kind::unsupportedScheme:
            return {URLError::unsupportedURL, "The address does not use HTTP or HTTPS."};
        case Kind::cannotResolveHost:
            return {URLError::cannotFindHost, "The server's host name could not be found."};
        case Kind::cannotConnect:
            return {URLError::cannotConnectToHost, "Could not connect to the server."};
        case Kind::timedOut:
            return {URLError::timedOut, "The request timed out."};
        case Kind::connectionLost:
            return {URLError::networkConnectionLost,
                    "The server closed the connection before the answer was complete."};
        case Kind::badServerResponse:
        case Kind::tooManyRedirects:
            return {URLError::badServerResponse,
                    "The server sent an answer that is not valid HTTP."};
        case Kind::tlsFailed:
            return {URLError::secureConnectionFailed,
                    "A secure connection to the server could not be made."};
        // An untrusted signer maps to the unknown-root code, because serverCertificateUntrusted is
        // used below for a certificate that names another host.
        case Kind::serverCertificateUntrusted:
            return {URLError::serverCertificateHasUnknownRoot,
                    "The server's certificate is not signed by a trusted authority."};
        case Kind::serverCertificateForAnotherHost:
            return {URLError::serverCertificateUntrusted,
                    "The server's certificate is for another host."};
        case Kind::serverCertificateHasBadDate:
            return {URLError::serverCertificateHasBadDate,
                    "The server's certificate has expired or is not yet valid."};
        case Kind::other:
            break;
    }
    return {URLError::unknown, "The request failed."};
}

}  // namespace

NSError urlErrorFor(curl::FailureKind failure) {
    const FailureText text = textFor(failure);
    return NSError{.domain = std::string(URLError::errorDomain),
                   .code = text.code,
                   .localizedDescription = text.description};
}

}  // namespace corvane
