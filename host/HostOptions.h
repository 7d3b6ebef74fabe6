#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "expected/Expected.h"

namespace corvane {

// The simulated phone's own settings, from flags or environment variables. The app itself
// reads none of them.
struct HostOptions {
    std::uint16_t port = 8080;
    std::string stateDir;
    bool reset = false;
    std::string pushService = "wss://localhost:2198/device";
    std::string caFile;
    std::string model = "iPhone";
    std::string systemVersion = "26.2";
    std::string topic = "dev.corvane.Corvane";
    // The push service environment the app is built for: its device token is issued there, and
    // only that environment's provider API address knows it ("development" or "production").
    std::string environment = "development";
    // Where and how the page's composer sends pushes: the provider API, as a provider's server
    // reaches it (trusting caFile too), and the key that signs its provider tokens. The
    // defaults are the local ones scripts/run makes (the key relative to the current folder).
    std::string providerUrl = "https://localhost:2197";
    std::string keyFile = ".state/pki/provider.p8";
    std::string keyId = "LOCALKEY01";
    std::string teamId = "CORVANETM1";

    // Reads argv over the environment's CORVANE_* values; none when --help asks for usage().
    static Expected<std::optional<HostOptions>> parse(int argc, char** argv);
    static std::string usage();
};

}  // namespace corvane
