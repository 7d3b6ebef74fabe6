/*
 * Holds the daemon's start-up settings and declares the parser that fills them from the command
 * line and a caller-supplied environment lookup. Test `options` before use: help and errors leave
 * it empty. Both listeners default to loopback, so unless other addresses are given only local
 * peers can connect.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ListenAddress.h"
#include "pushd/ConnectionLimits.h"
#include "pushd/RegistrationLimits.h"

namespace corvane::pushd {

// authenticate() looks a key up by its id and then demands the token's team match, so a wrong team
// here refuses correctly signed tokens.
struct TrustedKeyEntry {
    std::string keyId;
    std::string teamId;
    std::filesystem::path publicKeyFile;
};

struct Options {
    net::ListenAddress providerListen = net::ListenAddress::loopback(2197);
    net::ListenAddress deviceListen = net::ListenAddress::loopback(2198);
    std::filesystem::path certificateChainFile;
    std::filesystem::path privateKeyFile;
    std::vector<TrustedKeyEntry> trustedKeys;
    std::optional<std::filesystem::path> stateDirectory;  // none: tokens live in memory only
    ConnectionLimits limits;
    std::size_t maxTopicsPerConnection = RegistrationLimits::kDefaultTopicsPerConnection;
    std::size_t maxDevicesPerAddress = RegistrationLimits::kDefaultDevicesPerAddress;
};

struct ParsedOptions {
    std::optional<Options> options;  // none on --help or an error
    bool helpRequested = false;
    std::string error;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Flags win over their environment variables; --trusted-key flags replace PUSHD_TRUSTED_KEYS.
ParsedOptions parseOptions(const std::vector<std::string_view>& arguments,
                           const EnvironmentLookup& environment);

std::string usageText();

}  // namespace corvane::pushd
