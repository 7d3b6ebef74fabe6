/*
 * Translates a failed transfer into the NSError its completion handler receives, in two steps: a
 * curl result becomes a TransferFailure, and that becomes an error code with a readable text.
 * Failures found before curl runs, such as an invalid header field, enter at the second step. The
 * functions keep no state, so they can be called from any thread.
 */
#include "TransferFailure.h"

#include <openssl/x509_vfy.h>

#include <string>

#include "platform/URLError.h"

namespace corvane {

namespace {

// Reached only for CURLE_PEER_FAILED_VERIFICATION, and splits that one curl code by what OpenSSL
// recorded about the chain. An expired certificate, for example, gives
// X509_V_ERR_CERT_HAS_EXPIRED, then certificateHasBadDate, and finally
// URLError::serverCertificateHasBadDate.
TransferFailure certificateFailureFor(long certificateVerifyResult) {
    switch (certificateVerifyResult) {
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
            // No chain error was recorded (curl leaves "unspecified" in place until the chain
            // verified), so it was the name check that failed.
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return TransferFailure::certificateForAnotherHost;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return TransferFailure::certificateHasBadDate;
        // Other chain errors, such as a self-signed certificate or a missing issuer, count as an
        // untrusted authority.
        default:
            return TransferFailure::certificateUntrusted;
    }
}

struct FailureText {
    URLError::Code code;
    const char* description;
};

// The switch has no default, so a compiler that checks enum switches can point out a new
// TransferFailure without a text.
FailureText textFor(TransferFailure failure) {
    switch (failure) {
        case TransferFailure::cancelled:
            return {URLError::cancelled, "The request was cancelled."};
        case TransferFailure::badURL:
            return {URLError::badURL, "The address is not a valid URL."};
        // Shares its code with badURL; only the description tells the two apart.
        case TransferFailure::invalidRequest:
            return {URLError::badURL,
                    "The request has a method or header field that cannot be sent."};
        case TransferFailure::unsupportedURL:
            return {URLError::unsupportedURL, "The address does not use HTTP or HTTPS."};
        case TransferFailure::cannotFindHost:
            return {URLError::cannotFindHost, "The server's host name could not be found."};
        case TransferFailure::cannotConnectToHost:
            return {URLError::cannotConnectToHost, "Could not connect to the server."};
        case TransferFailure::timedOut:
            return {URLError::timedOut, "The request timed out."};
        case TransferFailure::connectionLost:
            return {URLError::networkConnectionLost,
                    "The server closed the connection before the answer was complete."};
        case TransferFailure::badServerResponse:
            return {URLError::badServerResponse,
                    "The server sent an answer that is not valid HTTP."};
        case TransferFailure::secureConnectionFailed:
            return {URLError::secureConnectionFailed,
                    "A secure connection to the server could not be made."};
        // The names cross here: certificateUntrusted becomes serverCertificateHasUnknownRoot,
        // while serverCertificateUntrusted is used for a certificate that names another host.
        case TransferFailure::certificateUntrusted:
            return {URLError::serverCertificateHasUnknownRoot,
                    "The server's certificate is not signed by a trusted authority."};
        case TransferFailure::certificateForAnotherHost:
            return {URLError::serverCertificateUntrusted,
                    "The server's certificate is for another host."};
        case TransferFailure::certificateHasBadDate:
            return {URLError::serverCertificateHasBadDate,
                    "The server's certificate has expired or is not yet valid."};
        case TransferFailure::unknown:
            break;
    }
    return {URLError::unknown, "The request failed."};
}

}  // namespace

// Expects a failed result: CURLE_OK has no case of its own and would come out as unknown, so
// CurlTransfer::finish handles success first. The verify result matters only when the peer's
// verification failed.
TransferFailure transferFailureFor(CURLcode code, long certificateVerifyResult) {
    switch (code) {
        // CurlTransfer::finish reports its own idle timeout as timedOut before calling this, so an
        // abort that arrives here is taken as a cancellation.
        case CURLE_ABORTED_BY_CALLBACK:
            return TransferFailure::cancelled;
        case CURLE_URL_MALFORMAT:
            return TransferFailure::badURL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return TransferFailure::unsupportedURL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransferFailure::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return TransferFailure::cannotConnectToHost;
        // Covers both the connect timeout and curl's low-speed limit, which CurlTransfer sets
        // alongside its own idle check.
        case CURLE_OPERATION_TIMEDOUT:
            return TransferFailure::timedOut;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return TransferFailure::connectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        // CurlTransfer allows 16 redirects, so a seventeenth in the same chain ends here.
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_RANGE_ERROR:
            return TransferFailure::badServerResponse;
        case CURLE_PEER_FAILED_VERIFICATION:
            return certificateFailureFor(certificateVerifyResult);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        // Also the code that CurlTransfer's TLS context callback returns when the extra authority
        // could not be added.
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_USE_SSL_FAILED:
            return TransferFailure::secureConnectionFailed;
        // Includes the write error that curl raises when CurlTransfer::receiveBody could not store
        // the bytes.
        default:
            return TransferFailure::unknown;
    }
}

NSError errorFor(TransferFailure failure) {
    const FailureText text = textFor(failure);
    return NSError{.domain = std::string(URLError::errorDomain),
                   .code = text.code,
                   .localizedDescription = text.description};
}

}  // namespace corvane
