#pragma once

// relayd's configuration: flags, each with an environment variable (a flag wins).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::relayd {

struct ListenAddress {
    std::string host;  // an IP address literal
    std::uint16_t port = 0;
};

struct Config {
    ListenAddress listen{"127.0.0.1", 8443};
    std::filesystem::path certificateFile;
    std::filesystem::path privateKeyFile;
    std::string pushServiceUrl = "https://localhost:2197";  // scheme, host and port; no path
    std::optional<std::filesystem::path> pushServiceCaFile;
    std::filesystem::path signingKeyFile;
    std::string keyId;
    std::string teamId;
    std::string topic = "dev.corvane.Corvane";
};

struct HelpRequested {};

// A message that names the flag (never a key's contents).
struct ConfigError {
    std::string message;
};

using ConfigResult = std::variant<Config, HelpRequested, ConfigError>;

// `arguments` excludes the program name; `environment` answers a variable's value or none.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
ConfigResult parseConfig(const std::vector<std::string>& arguments, const Environment& environment);

std::string helpText();

// "127.0.0.1:8443", "[::1]:0", "localhost:8443"; none when it is not such an address.
std::optional<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace corvane::relayd
