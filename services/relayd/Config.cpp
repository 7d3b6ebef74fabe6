/*
 * Turns the command line and the environment into a Config, or into a message saying which setting
 * is wrong. One flag table drives both cli::parse and the help text. After parsing, values are
 * fetched by flag name, checked and written over the defaults already in Config; parseConfig does
 * this for addresses, files, ids and the limits' store, and hands numbers and the proxy list to
 * parseServerSettings. The first error returned ends the work and the half-filled Config is
 * dropped with it, so a caller gets a complete one or none.
 */
#include "relayd/Config.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "cli/Flags.h"
#include "cli/HelpText.h"
#include "relayd/PushServiceAddress.h"

namespace corvane::relayd {

namespace {

// The forms --listen takes: "127.0.0.1:8443", "[::1]:0", "localhost:8443", "::1:8443".
constexpr net::ListenAddressForms kListenAddressForms{.localhost = true, .unbracketedIpv6 = true};

// The names here must match the strings passed to `take` further down, since values are looked up
// by that text. Defaults quoted in the descriptions are only prose: those for --listen,
// --push-service, --topic and --admin-listen, for instance, are set by the initialisers in Config,
// so a change to one needs the same change in the other.
constexpr cli::Flag kFlags[] = {
    {"--listen", "RELAYD_LISTEN", "HOST:PORT",
     "address to listen on (default 127.0.0.1:8443; port 0 picks a free one)"},
    {"--cert", "RELAYD_CERT", "FILE", "TLS certificate chain (PEM) of this server"},
    {"--key", "RELAYD_KEY", "FILE", "private key (PEM) of that certificate"},
    {"--push-service", "RELAYD_PUSH_SERVICE", "URL",
     "provider API of the push service (default https://localhost:2197;\n"
     "https://api.sandbox.push.apple.com or "
     "https://api.push.apple.com)"},
    {"--push-ca", "RELAYD_PUSH_CA", "FILE",
     "extra CA certificates (PEM) trusted for the push service,\n"
     "on top of the system's"},
    {"--key-file", "RELAYD_KEY_FILE", "FILE",
     "provider signing key (PKCS#8 PEM, P-256) for provider tokens"},
    {"--key-id", "RELAYD_KEY_ID", "ID", "id of that signing key"},
    {"--team-id", "RELAYD_TEAM_ID", "ID", "team id that issues the provider tokens"},
    {"--topic", "RELAYD_TOPIC", "TOPIC",
     "the app's topic (bundle id; default dev.corvane.Corvane)"},
    {"--limit-per-device", "RELAYD_LIMIT_PER_DEVICE", "N",
     "sends per minute to one device token (default 10; 0: no limit)"},
    {"--limit-per-device-burst", "RELAYD_LIMIT_PER_DEVICE_BURST", "N",
     "sends to one device token allowed at once (default 5)"},
    {"--limit-per-address", "RELAYD_LIMIT_PER_ADDRESS", "N",
     "sends per minute from one client address (IPv6: its /64;\n"
     "default 60; 0: no limit)"},
    {"--limit-per-address-burst", "RELAYD_LIMIT_PER_ADDRESS_BURST", "N",
     "sends from one client address allowed at once (default 20)"},
    {"--trusted-proxy", "RELAYD_TRUSTED_PROXY", "LIST",
     "load balancers whose X-Forwarded-For names the client:\n"
     "addresses or networks, comma-separated (default none)"},
    {"--max-connections", "RELAYD_MAX_CONNECTIONS", "N",
     "open connections at most (default 10000)"},
    {"--max-connections-per-address", "RELAYD_MAX_CONNECTIONS_PER_ADDRESS", "N",
     "open connections from one peer address at most (default 256)"},
    {"--handshake-timeout", "RELAYD_HANDSHAKE_TIMEOUT", "SECONDS",
     "time for a TLS handshake (default 30)"},
    {"--header-timeout", "RELAYD_HEADER_TIMEOUT", "SECONDS",
     "time from a request's first byte to the end of its header (default 20)"},
    {"--body-timeout", "RELAYD_BODY_TIMEOUT", "SECONDS",
     "time to read a request's body, or to write an answer (default 30)"},
    {"--idle-timeout", "RELAYD_IDLE_TIMEOUT", "SECONDS",
     "time a connection may wait for its next request (default 60)"},
    {"--shutdown-grace", "RELAYD_SHUTDOWN_GRACE", "SECONDS",
     "after SIGTERM, keep serving this long while /healthz and /readyz\n"
     "answer 503 and each answer closes its connection\n"
     "(default 0: stop at once; behind a load balancer,\n"
     "more than its health checks take to mark it down)"},
    {"--threads", "RELAYD_THREADS", "N",
     "threads serving HTTPS and the admin address (default: one per\n"
     "processor; 1-256)"},
    {"--limits-store", "RELAYD_LIMITS_STORE", "STORE",
     "where the limits' buckets live: memory (default) or\n"
     "redis://HOST[:PORT][/DB], shared by every relayd using it"},
    {"--limits-fail", "RELAYD_LIMITS_FAIL", "MODE",
     "open (default): while Redis is unreachable, limit in memory;\n"
     "closed: refuse sends with 503 meanwhile"},
    {"--admin-listen", "RELAYD_ADMIN_LISTEN", "HOST:PORT",
     "plain HTTP address of /healthz, /readyz and /metrics\n"
     "(default 127.0.0.1:9464; port 0 picks a free one; off: none)"},
    {"--log-format", "RELAYD_LOG_FORMAT", "FORMAT",
     "text (default) or json: one JSON object per log line"},
    {"--help", "", "", "show this text", cli::Takes::helpText},
};

// Letters and digits only, 1 to 64 of them. The lambda takes unsigned char because std::isalnum is
// undefined for negative values, which a plain char can hold for bytes from 0x80 up.
bool isIdentifier(std::string_view text) {
    return !text.empty() && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The bounds shut out CR and LF (0x0d, 0x0a), which would end a header line, as well as the space,
// DEL and every byte of a non-ASCII UTF-8 character.
bool isTopic(std::string_view text) {
    // It becomes a header value: printable, no blanks.
    return !text.empty() && text.size() <= 255 &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

// "https://host[:port]" with an optional trailing slash; none when it is anything else.
std::optional<std::string> normalisePushServiceUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    // The scheme test comes first, which makes the substr after it valid. Query, fragment, user
    // info and blanks are refused here; what is left must still be accepted by
    // PushServiceAddress::parse.
    if (!url.starts_with(scheme) ||
        url.substr(scheme.size()).find_first_of("?#@ \t\r\n") != std::string_view::npos ||
        !PushServiceAddress::parse(url)) {
        return std::nullopt;
    }
    return std::string(url);
}

// A whole number from `lowest` to `highest`; none otherwise.
std::optional<std::size_t> parseCount(std::string_view text, std::size_t lowest,
                                      std::size_t highest) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading blank or plus sign, and no minus sign for an unsigned type. It
    // stops quietly at the first character that is not a digit, so "12x" is caught by `end`, while
    // a number too large for size_t is caught by `error`.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// Fills `settings`, which comes in holding the defaults, and returns the first error or none. The
// lambdas build on each other: `count` reads one bounded number and leaves its target alone when
// the flag was not given, and `limit` and `seconds` use it for their own types. On an error some
// settings may already have been changed, so the caller must not go on using them.
std::optional<ConfigError> parseServerSettings(
    const std::function<std::optional<std::string>(std::string_view)>& take,
    ServerSettings& settings) {
    const auto count = [&](std::string_view flag, std::size_t lowest, std::size_t highest,
                           std::size_t& target) -> std::optional<ConfigError> {
        if (const auto value = take(flag)) {
            const auto parsed = parseCount(*value, lowest, highest);
            if (!parsed) {
                return ConfigError{std::string(flag) + ": '" + *value + "' is not a number from " +
                                   std::to_string(lowest) + " to " + std::to_string(highest)};
            }
            target = *parsed;
        }
        return std::nullopt;
    };
    // Sends per minute and burst, into a rule; 0 sends per minute switches the limit off.
    const auto limit = [&](std::string_view flag, std::string_view burstFlag,
                           std::optional<BucketRule>& rule) -> std::optional<ConfigError> {
        // The existing rule is turned back into whole numbers so that giving only one of the two
        // flags keeps the other's default. 10 a minute is held as about 0.1667 tokens a second;
        // times 60 that may land just under 10, and adding 0.5 before the cast keeps it at 10.
        // Without an existing rule the rate starts at 0, so a burst flag alone does not switch the
        // limit on.
        std::size_t perMinute =
            rule ? static_cast<std::size_t>(rule->tokensPerSecond * 60 + 0.5) : 0;
        std::size_t burst = rule ? static_cast<std::size_t>(rule->burst) : 1;
        if (auto error = count(flag, 0, 1'000'000, perMinute)) {
            return error;
        }
        if (auto error = count(burstFlag, 1, 1'000'000, burst)) {
            return error;
        }
        // Both numbers have been checked by now, so a bad burst is reported even when the rate is
        // 0. The rule is then rebuilt from them: 60 a minute with a burst of 20 gives 1 token a
        // second and a bucket of 20.
        rule.reset();
        if (perMinute > 0) {
            rule = BucketRule{.tokensPerSecond = static_cast<double>(perMinute) / 60,
                              .burst = static_cast<double>(burst)};
        }
        return std::nullopt;
    };
    const auto seconds =
        [&](std::string_view flag,
            std::optional<std::chrono::milliseconds>& target) -> std::optional<ConfigError> {
        std::size_t value = 0;
        if (auto error = count(flag, 1, 86'400, value)) {
            return error;
        }
        // Asks again whether the flag was given, because `count` reports success for an absent
        // flag too. Without this, the placeholder 0 would replace the default timeout. A given
        // "30" is stored as 30,000 ms; the range ends at one day.
        if (take(flag)) {
            target = std::chrono::seconds(value);
        }
        return std::nullopt;
    };
    // All eight calls run, in the order written, while the list is being built, and the loop only
    // looks at their results afterwards. With several bad flags the first in this order is the one
    // reported, though the later ones have been parsed as well.
    for (auto error :
         {limit("--limit-per-device", "--limit-per-device-burst", settings.limits.perDevice),
          limit("--limit-per-address", "--limit-per-address-burst", settings.limits.perAddress),
          count("--max-connections", 1, 1'000'000, settings.maxConnections),
          count("--max-connections-per-address", 1, 1'000'000, settings.maxConnectionsPerAddress),
          seconds("--handshake-timeout", settings.timeouts.tlsHandshake),
          seconds("--header-timeout", settings.timeouts.header),
          seconds("--body-timeout", settings.timeouts.body),
          seconds("--idle-timeout", settings.timeouts.idle)}) {
        if (error) {
            return error;
        }
    }
    // Unlike the timeouts, the grace is written even when the flag is absent, so the 0 here is the
    // default that takes effect. 0 is also a valid value to give; the longest is one hour.
    std::size_t grace = 0;
    if (auto error = count("--shutdown-grace", 0, 3'600, grace)) {
        return error;
    }
    settings.shutdownGrace = std::chrono::seconds(grace);
    if (auto error = count("--threads", 1, 256, settings.threads)) {
        return error;
    }
    // An empty list parses to no proxies and replaces what was there. Without any trusted proxy,
    // clientAddress returns the peer and leaves X-Forwarded-For unread.
    if (const auto list = take("--trusted-proxy")) {
        auto proxies = TrustedProxies::parse(*list);
        if (!proxies) {
            return ConfigError{"--trusted-proxy: '" + *list +
                               "' is not a comma-separated list of IP addresses or networks"};
        }
        settings.trustedProxies = std::move(*proxies);
    }
    return std::nullopt;
}

}  // namespace

// The result has three outcomes: an error, success holding no Config when help was asked for, and
// success holding one. Callers must look inside the optional before using it.
ConfigResult parseConfig(const std::vector<std::string>& arguments,
                         const Environment& environment) {
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const auto read = cli::parse(
        kFlags, views, [&](std::string_view name) { return environment(std::string(name)); });
    if (!read) {
        const auto& error = read.error();
        if (error.kind == cli::ParseError::Kind::missingValue) {
            return Unexpected{ConfigError{std::string(error.flag->name) + " needs a value"}};
        }
        // Only the part before '=' is quoted, so a mistyped flag such as --kee-id=VALUE is named
        // without repeating its value in the message. Without an '=' the whole argument is quoted.
        const std::string_view argument = error.argument;
        return Unexpected{ConfigError{"unknown argument '" +
                                      std::string(argument.substr(0, argument.find('='))) + "'"}};
    }
    // Help is answered before the required flags are looked at, so --help works on its own.
    if (read->helpRequested) {
        return std::optional<Config>();
    }

    Config config;
    // The flag's value, else its environment variable's.
    const auto take = [&](std::string_view flag) { return read->value(flag); };
    const auto missing = [](std::string_view flag, std::string_view variable) {
        return Unexpected{
            ConfigError{std::string(flag) + " (or " + std::string(variable) + ") is required"}};
    };

    if (const auto listen = take("--listen")) {
        const auto address = net::parseListenAddress(*listen, kListenAddressForms);
        if (!address) {
            return Unexpected{ConfigError{"--listen: '" + *listen +
                                          "' is not HOST:PORT with an IP address or localhost"}};
        }
        config.listen = *address;
    }
    // Config starts with a loopback address here, so the admin address is served unless "off"
    // clears it; leaving the flag out keeps the default.
    if (const auto admin = take("--admin-listen")) {
        if (*admin == "off") {
            config.adminListen.reset();
        } else if (const auto address = net::parseListenAddress(*admin, kListenAddressForms)) {
            config.adminListen = *address;
        } else {
            return Unexpected{
                ConfigError{"--admin-listen: '" + *admin +
                            "' is not HOST:PORT with an IP address or localhost, nor off"}};
        }
    }
    if (const auto format = take("--log-format")) {
        if (*format != "text" && *format != "json") {
            return Unexpected{ConfigError{"--log-format: '" + *format + "' is not text or json"}};
        }
        // Only the two accepted words get this far, so whatever is not json is text.
        config.logFormat = *format == "json" ? LogFormat::json : LogFormat::text;
    }
    if (const auto url = take("--push-service")) {
        const auto normalised = normalisePushServiceUrl(*url);
        if (!normalised) {
            return Unexpected{
                ConfigError{"--push-service: '" + *url +
                            "' is not an https://HOST[:PORT] address without a path"}};
        }
        config.pushServiceUrl = *normalised;
    }
    if (const auto topic = take("--topic")) {
        if (!isTopic(*topic)) {
            return Unexpected{ConfigError{"--topic: '" + *topic + "' is not a bundle id"}};
        }
        config.topic = *topic;
    }
    // Pairs each required path with the field it fills, and names the variable too so that the
    // message shows both ways to set it. An empty value counts as missing. The paths are stored
    // without opening the files, so an unreadable file is not noticed at this point.
    for (const auto& [flag, variable, target] :
         {std::tuple{"--cert", "RELAYD_CERT", &config.certificateFile},
          std::tuple{"--key", "RELAYD_KEY", &config.privateKeyFile},
          std::tuple{"--key-file", "RELAYD_KEY_FILE", &config.signingKeyFile}}) {
        const auto value = take(flag);
        if (!value || value->empty()) {
            return missing(flag, variable);
        }
        *target = *value;
    }
    for (const auto& [flag, variable, target] :
         {std::tuple{"--key-id", "RELAYD_KEY_ID", &config.keyId},
          std::tuple{"--team-id", "RELAYD_TEAM_ID", &config.teamId}}) {
        const auto value = take(flag);
        if (!value) {
            return missing(flag, variable);
        }
        // An empty id is not reported as missing, as an empty path is above; it fails this check
        // instead, because isIdentifier wants at least one character.
        if (!isIdentifier(*value)) {
            return Unexpected{ConfigError{std::string(flag) + ": '" + *value +
                                          "' is not an id of letters and digits"}};
        }
        *target = *value;
    }
    // An empty value leaves the field at none, the same as not giving the flag.
    if (const auto ca = take("--push-ca"); ca && !ca->empty()) {
        config.pushServiceCaFile = *ca;
    }
    if (const auto store = take("--limits-store")) {
        auto parsed = parseLimitsStore(*store);
        // parseLimitsStore hands back either the choice or a text saying why not. Once the text is
        // ruled out, the std::get below cannot throw.
        if (const auto* why = std::get_if<std::string>(&parsed)) {
            return Unexpected{ConfigError{"--limits-store: " + *why}};
        }
        config.limitsStore = std::get<LimitsStoreChoice>(std::move(parsed));
    }
    if (const auto fail = take("--limits-fail")) {
        const auto mode = parseLimitsFail(*fail);
        if (!mode) {
            return Unexpected{ConfigError{"--limits-fail: '" + *fail + "' is not open or closed"}};
        }
        config.limitsFail = *mode;
    }
    if (auto error = parseServerSettings(take, config.server)) {
        return Unexpected{std::move(*error)};
    }
    return std::optional<Config>(std::move(config));
}

std::string helpText() {
    std::string text =
        "Usage: relayd [OPTION VALUE]...\n"
        "Accepts the app's POST /push/send over HTTPS and forwards it as an alert push to the\n"
        "push service's provider API (HTTP/2, provider tokens signed with ES256).\n\n"
        "Options (each can also be set by its environment variable; a flag wins):\n";
    // The option list comes from the same table that cli::parse reads, so a new row shows up in
    // the help without further work. The required flags and the answers in the text below are
    // written by hand and must be kept in step.
    text += cli::describeFlags(
        kFlags, {.helpColumn = 23, .environment = cli::HelpLayout::Environment::ownLine});
    text +=
        "\n"
        "Required: --cert, --key, --key-file, --key-id, --team-id.\n"
        "Answers: 200 {\"apnsId\":...} when the push service accepted the push; the push\n"
        "service's 4xx status with {\"reason\":...}; 4xx {\"reason\":...} for a request relayd\n"
        "refuses; 502 {\"reason\":...} when the push service failed twice or was unreachable.\n"
        "--cert, --key and --key-file are each a regular file of at most 1 MiB. SIGHUP\n"
        "reads them again; a file that cannot be used is not taken, and the log says why.\n"
        "Exit status: 0 after SIGINT/SIGTERM, 2 on bad configuration, 1 on other failures.\n";
    return text;
}

}  // namespace corvane::relayd
