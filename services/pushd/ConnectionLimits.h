#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::pushd {

// How many connections each listener keeps and how long a connection may stay without doing
// its part. The defaults are documented in README.md.
struct ConnectionLimits {
    using Duration = std::chrono::milliseconds;

    // From accept to the first request with a valid provider token.
    Duration providerAuthentication = std::chrono::seconds(10);
    // With no open stream and nothing received. A little over libcurl's 118 s limit for
    // reusing an idle connection, so that a libcurl relay retires a connection before pushd
    // closes it and never sends a request into the GOAWAY.
    Duration providerIdle = std::chrono::seconds(120);
    // From accept to the device's first successful registration.
    Duration deviceRegistration = std::chrono::seconds(10);

    // Together below the usual 1024 descriptors of a process, with room for the rest. A relay
    // needs one provider connection (HTTP/2 carries 1000 streams on it); a benchmark 100.
    std::size_t providerConnections = 256;
    std::size_t providerConnectionsPerAddress = 128;
    // Simulated devices on this machine all come from 127.0.0.1.
    std::size_t deviceConnections = 640;
    std::size_t deviceConnectionsPerAddress = 512;
};

}  // namespace corvane::pushd
