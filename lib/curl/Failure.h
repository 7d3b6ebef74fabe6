#pragma once

#include <string>
#include <string_view>

namespace corvane::curl {

// Why a transfer ended without an HTTP answer, in the kinds a caller can act on. The host maps
// them to the platform's URL errors.
enum class FailureKind {
    cancelled,                        // dropped before it finished: the loop stopped
    invalidRequest,                   // the caller's set-up refused to send the request
    badUrl,                           // the address does not parse
    unsupportedScheme,                // not a scheme the transfer may use
    cannotResolveHost,                // the host name (or the proxy's) has no address
    cannotConnect,                    // no TCP connection could be made
    timedOut,                         // a time limit of the transfer ran out
    connectionLost,                   // the connection or the HTTP/2 stream broke mid-answer
    badServerResponse,                // the answer is not valid HTTP
    tooManyRedirects,                 // the redirect limit ran out
    tlsFailed,                        // TLS could not be set up (not the certificate check)
    serverCertificateUntrusted,       // the chain leads to no trusted authority
    serverCertificateForAnotherHost,  // a trusted certificate for another name
    serverCertificateHasBadDate,      // expired or not yet valid
    other,
};

struct Failure {
    FailureKind kind = FailureKind::other;
    std::string message;  // curl's own words, for a log line; may name the host
};

// The kind of a finished transfer's failure. `curlCode` is the transfer's CURLcode (curl.h
// stays out of the headers); `certificateVerifyResult` is CURLINFO_SSL_VERIFYRESULT, which
// tells certificate failures apart.
FailureKind classify(int curlCode, long certificateVerifyResult);

// The kind's name as written above, for test output and logs.
std::string_view nameOf(FailureKind kind);

}  // namespace corvane::curl
