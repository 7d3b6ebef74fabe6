#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"

namespace corvane::push {

// What one run of corvane-push is asked to do.
struct PushOptions {
    // Where to send and whom to trust.
    std::string pushServiceUrl;
    std::filesystem::path caFile;
    // The default CA may be missing (a push service the system trusts); a named one may not.
    bool caFileNamed = false;
    // What signs the provider token.
    std::filesystem::path keyFile;
    std::string keyId;
    std::string teamId;
    // The push.
    std::string topic;
    std::string pushType;  // one of payload::kPushTypes
    std::optional<std::string> priority;
    std::optional<std::string> collapseId;
    std::optional<std::string> expiration;
    // Exactly one of these names the device, unless only a provider token is wanted.
    std::optional<std::string> deviceToken;
    std::optional<std::string> deviceId;
    std::filesystem::path pushdStateDir;  // where --device finds the token
    std::filesystem::path payloadFile;    // "-" for standard input
    bool printProviderToken = false;
};

// Reads one environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char*)>;

// The options, none when --help was asked for, or why the command line is wrong. The defaults
// are the local ones that scripts/run makes: files under CORVANE_STATE_DIR, or under .state in
// the current folder.
Expected<std::optional<PushOptions>> parsePushOptions(
    const std::vector<std::string_view>& arguments, const EnvironmentLookup& environment);

std::string pushUsageText();

}  // namespace corvane::push
