#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"
#include "net/ListenAddress.h"
#include "pushd/ConnectionLimits.h"
#include "pushd/PushRecords.h"
#include "pushd/RegistrationLimits.h"
#include "pushd/TrustedKeys.h"

namespace corvane::pushd {

struct TrustedKeyEntry {
    std::string keyId;
    std::string teamId;
    std::filesystem::path publicKeyFile;
    KeyScope scope;  // from the entry's ":env=" and ":topics=" suffixes
};

struct Options {
    net::ListenAddress providerListen = net::ListenAddress::loopback(2197);
    net::ListenAddress deviceListen = net::ListenAddress::loopback(2198);
    // The production provider API's address; none when it is off. providerListen is the
    // development one.
    std::optional<net::ListenAddress> productionListen;
    std::filesystem::path certificateChainFile;
    std::filesystem::path privateKeyFile;
    std::vector<TrustedKeyEntry> trustedKeys;
    std::optional<std::filesystem::path> stateDirectory;  // none: tokens live in memory only
    // The testing API's address; none when it is off.
    std::optional<net::ListenAddress> apiListen = net::ListenAddress::loopback(2199);
    // The bearer token every testing API request must bring; required off loopback.
    std::optional<std::filesystem::path> apiTokenFile;
    std::size_t maxRecords = PushRecords::kDefaultCapacity;  // provider API requests kept
    ConnectionLimits limits;
    std::size_t maxTopicsPerConnection = RegistrationLimits::kDefaultTopicsPerConnection;
    std::size_t maxDevicesPerAddress = RegistrationLimits::kDefaultDevicesPerAddress;
    std::optional<std::filesystem::path> rulesFile;  // failure rules loaded at start
    std::optional<std::uint64_t> seed;               // none: a random one
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The options, none when --help was asked for, or why the command line is wrong. Flags win
// over their environment variables; --trusted-key flags replace PUSHD_TRUSTED_KEYS.
Expected<std::optional<Options>> parseOptions(const std::vector<std::string_view>& arguments,
                                              const EnvironmentLookup& environment);

std::string usageText();

}  // namespace corvane::pushd
