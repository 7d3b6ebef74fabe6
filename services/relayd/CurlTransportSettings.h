#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tls/TrustAnchors.h"

namespace corvane::relayd {

struct CurlTransportSettings {
    std::string pushServiceUrl;  // https://host[:port], no path
    std::shared_ptr<const tls::TrustAnchors> extraCa;
    std::chrono::milliseconds connectTimeout{10'000};
    // For one request, connection set-up included.
    std::chrono::milliseconds requestTimeout{30'000};
};

}  // namespace corvane::relayd
