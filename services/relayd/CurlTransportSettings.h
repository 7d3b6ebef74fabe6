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
    // For the readiness probe, connection set-up included: short, since /readyz waits on it.
    std::chrono::milliseconds probeTimeout{5'000};
};

}  // namespace corvane::relayd
