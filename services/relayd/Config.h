#pragma once

// relayd's configuration: flags, each with an environment variable (a flag wins).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"
#include "net/ListenAddress.h"
#include "relayd/AccessLog.h"
#include "relayd/LimitsSetting.h"
#include "relayd/ServerSettings.h"

namespace corvane::relayd {

struct Config {
    net::ListenAddress listen = net::ListenAddress::loopback(8443);
    std::filesystem::path certificateFile;
    std::filesystem::path privateKeyFile;
    std::string pushServiceUrl = "https://localhost:2197";  // scheme, host and port; no path
    std::optional<std::filesystem::path> pushServiceCaFile;
    std::filesystem::path signingKeyFile;
    std::string keyId;
    std::string teamId;
    std::string topic = "dev.corvane.Corvane";
    LimitsStoreChoice limitsStore;  // none: in this process
    LimitsFailMode limitsFail = LimitsFailMode::open;
    ServerSettings server;
    // Where /healthz, /readyz and /metrics are served (plain HTTP); none: not at all.
    std::optional<net::ListenAddress> adminListen = net::ListenAddress::loopback(9464);
    LogFormat logFormat = LogFormat::text;
};

// A message that names the flag (never a key's contents).
struct ConfigError {
    std::string message;
};

// The configuration, none when --help was asked for, or why the command line is wrong.
using ConfigResult = Expected<std::optional<Config>, ConfigError>;

// `arguments` excludes the program name; `environment` answers a variable's value or none.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
ConfigResult parseConfig(const std::vector<std::string>& arguments, const Environment& environment);

std::string helpText();

}  // namespace corvane::relayd
