#pragma once

#include <curl/curl.h>

#include "platform/Foundation.h"

namespace corvane {

// Why a transfer of the curl client failed, in the few kinds a person can act on.
enum class TransferFailure {
    cancelled,
    badURL,
    invalidRequest,
    unsupportedURL,
    cannotFindHost,
    cannotConnectToHost,
    timedOut,
    connectionLost,
    badServerResponse,
    secureConnectionFailed,
    certificateUntrusted,
    certificateForAnotherHost,
    certificateHasBadDate,
    unknown,
};

// The kind of a failed transfer. `certificateVerifyResult` is the peer verification result
// (CURLINFO_SSL_VERIFYRESULT), which tells certificate failures apart.
TransferFailure transferFailureFor(CURLcode code, long certificateVerifyResult);

// The platform error for a failure: NSURLErrorDomain, its code, and one fixed text per kind
// that names no host, path or secret.
NSError errorFor(TransferFailure failure);

}  // namespace corvane
