#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "net/ListenerSettings.h"
#include "relayd/ClientAddress.h"
#include "relayd/LimitStore.h"

namespace corvane::relayd {

// How many sends a client address and a device token may make; none: no limit of that kind.
struct SendLimits {
    std::optional<BucketRule> perAddress = BucketRule{.tokensPerSecond = 1.0, .burst = 20};
    std::optional<BucketRule> perDevice = BucketRule{.tokensPerSecond = 10.0 / 60, .burst = 5};
};

// What the HTTPS side lets each client have.
struct ServerSettings {
    std::size_t maxConnections = 10'000;
    std::size_t maxConnectionsPerAddress = 256;
    net::ConnectionTimeouts timeouts{.tlsHandshake = std::chrono::seconds(30),
                                     .header = std::chrono::seconds(20),
                                     .body = std::chrono::seconds(30),
                                     .idle = std::chrono::seconds(60)};
    SendLimits limits;
    TrustedProxies trustedProxies;
    // After SIGTERM, how long relayd keeps serving while it tells load balancers it is
    // stopping; zero: it stops at once.
    std::chrono::seconds shutdownGrace{0};
    // Threads running the HTTPS side and the admin address; 0: one per processor.
    std::size_t threads = 0;
};

}  // namespace corvane::relayd
