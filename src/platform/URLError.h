#pragma once

#include <string_view>

namespace corvane {

// Why an HTTP transfer failed, with the platform's error domain and codes.
namespace URLError {

inline constexpr std::string_view errorDomain = "NSURLErrorDomain";

enum Code : long {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    serverCertificateHasUnknownRoot = -1203,
};

}  // namespace URLError

}  // namespace corvane
