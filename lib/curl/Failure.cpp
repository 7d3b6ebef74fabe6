/*
 * Turns the result of a libcurl transfer into a FailureKind, and a FailureKind into its name.
 * classify sorts by CURLcode alone, except for a failed peer verification, where the OpenSSL
 * verify result decides which certificate kind applies. Neither function keeps state, so both may
 * be called from different threads at once.
 */
#include "curl/Failure.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

namespace corvane::curl {

namespace {

// Reached only for CURLE_PEER_FAILED_VERIFICATION, so even X509_V_OK means a failure here. An
// expired certificate gives serverCertificateHasBadDate, while a self-signed one falls to the
// default, serverCertificateUntrusted.
FailureKind certificateFailureFor(long certificateVerifyResult) {
    switch (certificateVerifyResult) {
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
            // No chain error was recorded (curl leaves "unspecified" in place until the chain
            // verified), so it was the name check that failed.
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return FailureKind::serverCertificateForAnotherHost;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return FailureKind::serverCertificateHasBadDate;
        default:
            return FailureKind::serverCertificateUntrusted;
    }
}

}  // namespace

FailureKind classify(int curlCode, long certificateVerifyResult) {
    switch (static_cast<CURLcode>(curlCode)) {
        // An idle time-out also stops curl through a callback, but Transfer::finish reports that
        // as timedOut before it gets here.
        case CURLE_ABORTED_BY_CALLBACK:
            return FailureKind::cancelled;
        case CURLE_URL_MALFORMAT:
            return FailureKind::badUrl;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return FailureKind::unsupportedScheme;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return FailureKind::cannotResolveHost;
        case CURLE_COULDNT_CONNECT:
            return FailureKind::cannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::timedOut;
        // These arise once a connection exists, which sets them apart from cannotConnect above.
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return FailureKind::connectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_RANGE_ERROR:
            return FailureKind::badServerResponse;
        case CURLE_TOO_MANY_REDIRECTS:
            return FailureKind::tooManyRedirects;
        case CURLE_PEER_FAILED_VERIFICATION:
            return certificateFailureFor(certificateVerifyResult);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_USE_SSL_FAILED:
            return FailureKind::tlsFailed;
        // A body over the limit lands here: receiveBody returns 0, curl reports CURLE_WRITE_ERROR,
        // and the kind is other.
        default:
            return FailureKind::other;
    }
}

// The views point at string literals, so they stay valid for the whole program. There is no
// default case, which lets the compiler warn when a new kind has no name.
std::string_view nameOf(FailureKind kind) {
    switch (kind) {
        case FailureKind::cancelled:
            return "cancelled";
        case FailureKind::invalidRequest:
            return "invalidRequest";
        case FailureKind::badUrl:
            return "badUrl";
        case FailureKind::unsupportedScheme:
            return "unsupportedScheme";
        case FailureKind::cannotResolveHost:
            return "cannotResolveHost";
        case FailureKind::cannotConnect:
            return "cannotConnect";
        case FailureKind::timedOut:
            return "timedOut";
        case FailureKind::connectionLost:
            return "connectionLost";
        case FailureKind::badServerResponse:
            return "badServerResponse";
        case FailureKind::tooManyRedirects:
            return "tooManyRedirects";
        case FailureKind::tlsFailed:
            return "tlsFailed";
        case FailureKind::serverCertificateUntrusted:
            return "serverCertificateUntrusted";
        case FailureKind::serverCertificateForAnotherHost:
            return "serverCertificateForAnotherHost";
        case FailureKind::serverCertificateHasBadDate:
            return "serverCertificateHasBadDate";
        // Leaves the switch for the shared return, which also answers for a value outside the
        // enumeration.
        case FailureKind::other:
            break;
    }
    return "other";
}

}  // namespace corvane::curl
