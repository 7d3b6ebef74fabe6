#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tls/TrustAnchors.h"

namespace corvane::relayd {

struct PushTransportSettings {
    std::string pushServiceUrl;  // https://host[:port], no path
    std::shared_ptr<const tls::TrustAnchors> extraCa;
    // For name lookup, TCP, TLS and the push service's first SETTINGS.
    std::chrono::milliseconds connectTimeout{10'000};
    // For one request, the wait for a connection included.
    std::chrono::milliseconds requestTimeout{30'000};
    // For the readiness probe, the wait for a connection included: short, since /readyz waits
    // on it.
    std::chrono::milliseconds probeTimeout{5'000};
};

}  // namespace corvane::relayd
