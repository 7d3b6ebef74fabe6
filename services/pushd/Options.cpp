/*
 * Turns command line arguments and environment variables into checked options. The arguments are
 * first collected as name and text pairs, without looking at the values; then each setting is
 * looked up, flag before environment, parsed and stored. The first problem found ends the work
 * with an error text that names the flag, and options are handed out only when every check has
 * passed. Settings given in neither place keep the defaults they were constructed with.
 */
#include "pushd/Options.h"

#include <algorithm>
#include <charconv>

namespace corvane::pushd {

namespace {

// Splits at the first two colons only, so further colons belong to the path: "K1:T1:/a:b.pem"
// gives the file "/a:b.pem". An entry with fewer colons or with an empty part is refused. The file
// itself is not opened here.
std::optional<TrustedKeyEntry> parseTrustedKey(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second = text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    TrustedKeyEntry entry{std::string(text.substr(0, first)),
                          std::string(text.substr(first + 1, second - first - 1)),
                          std::filesystem::path(std::string(text.substr(second + 1)))};
    if (entry.keyId.empty() || entry.teamId.empty() || entry.publicKeyFile.empty()) {
        return std::nullopt;
    }
    return entry;
}

// Ties a command line name to the variable that stands in for it, so lookups and error messages
// take both from one place.
struct Flag {
    std::string_view name;
    const char* environment;
};
constexpr Flag kProviderListen{"--provider-listen", "PUSHD_PROVIDER_LISTEN"};
constexpr Flag kDeviceListen{"--device-listen", "PUSHD_DEVICE_LISTEN"};
constexpr Flag kCert{"--cert", "PUSHD_CERT"};
constexpr Flag kKey{"--key", "PUSHD_KEY"};
constexpr Flag kTrustedKey{"--trusted-key", "PUSHD_TRUSTED_KEYS"};
constexpr Flag kStateDir{"--state-dir", "PUSHD_STATE_DIR"};
constexpr Flag kProviderAuthTimeout{"--provider-auth-timeout", "PUSHD_PROVIDER_AUTH_TIMEOUT"};
constexpr Flag kProviderIdleTimeout{"--provider-idle-timeout", "PUSHD_PROVIDER_IDLE_TIMEOUT"};
constexpr Flag kDeviceRegisterTimeout{"--device-register-timeout", "PUSHD_DEVICE_REGISTER_TIMEOUT"};
constexpr Flag kProviderMaxConnections{"--provider-max-connections",
                                       "PUSHD_PROVIDER_MAX_CONNECTIONS"};
constexpr Flag kProviderMaxPerAddress{"--provider-max-connections-per-address",
                                      "PUSHD_PROVIDER_MAX_CONNECTIONS_PER_ADDRESS"};
constexpr Flag kDeviceMaxConnections{"--device-max-connections", "PUSHD_DEVICE_MAX_CONNECTIONS"};
constexpr Flag kDeviceMaxPerAddress{"--device-max-connections-per-address",
                                    "PUSHD_DEVICE_MAX_CONNECTIONS_PER_ADDRESS"};
constexpr Flag kMaxTopicsPerConnection{"--max-topics-per-connection",
                                       "PUSHD_MAX_TOPICS_PER_CONNECTION"};
constexpr Flag kMaxDevicesPerAddress{"--max-devices-per-address", "PUSHD_MAX_DEVICES_PER_ADDRESS"};
// An argument is recognised only if its name is in this table. A new flag must be added here as
// well as read in parseOptions, or it is rejected as unknown.
constexpr Flag kFlags[] = {kProviderListen,
                           kDeviceListen,
                           kCert,
                           kKey,
                           kTrustedKey,
                           kStateDir,
                           kProviderAuthTimeout,
                           kProviderIdleTimeout,
                           kDeviceRegisterTimeout,
                           kProviderMaxConnections,
                           kProviderMaxPerAddress,
                           kDeviceMaxConnections,
                           kDeviceMaxPerAddress,
                           kMaxTopicsPerConnection,
                           kMaxDevicesPerAddress};

// The whole text must be digits: from_chars stops at the first other character, so "12x" leaves
// the end pointer short and is refused. Empty text, a sign, leading spaces and a value too large
// for size_t come back as errors or an early stop, and zero is refused separately.
std::optional<std::size_t> parsePositive(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

// "10" and "10s" are seconds, "500ms" milliseconds, "2m" minutes; zero is refused.
std::optional<ConnectionLimits::Duration> parseDuration(std::string_view text) {
    using namespace std::chrono;
    const auto digits = text.find_first_not_of("0123456789");
    // substr throws when it starts past the end, so text made only of digits gets an empty unit
    // explicitly.
    const auto unit = digits == std::string_view::npos ? std::string_view() : text.substr(digits);
    const auto count = parsePositive(text.substr(0, digits));
    constexpr std::size_t kLargest = 24 * 3600 * 1000;  // a day, well inside every clock
    // Zero stands for an unknown unit until one of the branches below matches.
    std::size_t factor = 0;
    if (unit.empty() || unit == "s") {
        factor = 1000;
    } else if (unit == "ms") {
        factor = 1;
    } else if (unit == "m") {
        factor = 60 * 1000;
    }
    // The zero test must come before the division. Dividing the limit instead of multiplying the
    // count keeps a huge count from overflowing: for minutes the bound is 86400000 / 60000 = 1440,
    // so "1440m" passes and "1441m" does not. A unit without digits, such as "ms", fails because
    // count is empty.
    if (!count || factor == 0 || *count > kLargest / factor) {
        return std::nullopt;
    }
    // The product is at most 86400000 here, so the cast cannot lose anything; "2m" becomes 2 *
    // 60000 = 120000 milliseconds.
    return milliseconds(static_cast<milliseconds::rep>(*count * factor));
}

// A count from 1 to a million, in decimal digits.
std::optional<std::size_t> parseCount(std::string_view text) {
    constexpr std::size_t kMaxCount = 1'000'000;
    const auto value = parsePositive(text);
    if (!value || *value > kMaxCount) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string_view>& arguments,
                           const EnvironmentLookup& environment) {
    ParsedOptions result;
    // Returns a copy of the result with the error set and no options, so a caller never sees a
    // half-filled set.
    const auto failure = [&](std::string message) {
        result.error = std::move(message);
        result.options.reset();
        return result;
    };

    // Flag values in order of appearance; environment values fill the gaps below.
    std::vector<std::pair<std::string_view, std::string>> given;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto argument = arguments[index];
        // Help ends parsing at once, with neither options nor an error: later arguments are not
        // looked at, while an unknown argument before it has already failed.
        if (argument == "--help" || argument == "-h") {
            result.helpRequested = true;
            return result;
        }
        // Only the first equals sign separates, so "--cert=a=b" has the value "a=b". Without one,
        // substr takes the whole argument as the name.
        const auto equals = argument.find('=');
        const auto name = argument.substr(0, equals);
        const bool known = std::any_of(std::begin(kFlags), std::end(kFlags),
                                       [&](const Flag& flag) { return flag.name == name; });
        if (!known) {
            return failure("unknown argument '" + std::string(argument) + "'");
        }
        if (equals != std::string_view::npos) {
            given.emplace_back(name, std::string(argument.substr(equals + 1)));
        } else if (index + 1 < arguments.size()) {
            // Advancing the index consumes the next argument as the value, whatever it looks like:
            // in "--cert --help" the second word is the file name and not a request for help.
            given.emplace_back(name, std::string(arguments[++index]));
        } else {
            return failure(std::string(name) + " needs a value");
        }
    }

    // Scans all the pairs so that a repeated flag takes its last value. A flag given with empty
    // text still counts as given: "--cert=" hides PUSHD_CERT and then fails the check for required
    // files.
    const auto last = [&](const Flag& flag) -> std::optional<std::string> {
        std::optional<std::string> value;
        for (const auto& [name, text] : given) {
            if (name == flag.name) {
                value = text;
            }
        }
        return value ? value : environment(flag.environment);
    };

    Options options;
    // Both addresses share one parser and one message; comparing the flag's pointer picks the
    // field to fill.
    for (const auto* flag : {&kProviderListen, &kDeviceListen}) {
        if (const auto text = last(*flag)) {
            const auto address = net::parseListenAddress(*text);
            if (!address) {
                return failure(std::string(flag->name) + " (" + flag->environment +
                               ") must be IP:PORT or [IPv6]:PORT, got '" + *text + "'");
            }
            (flag == &kProviderListen ? options.providerListen : options.deviceListen) = *address;
        }
    }

    const auto cert = last(kCert);
    const auto key = last(kKey);
    // Empty text counts as missing, whether it came from the flag or from the environment.
    if (!cert || cert->empty() || !key || key->empty()) {
        return failure("--cert (PUSHD_CERT) and --key (PUSHD_KEY) are required");
    }
    options.certificateChainFile = *cert;
    options.privateKeyFile = *key;

    // This flag is repeatable, so every occurrence is kept in order instead of going through the
    // last-value lookup.
    std::vector<std::string> trustedKeyTexts;
    for (const auto& [name, text] : given) {
        if (name == kTrustedKey.name) {
            trustedKeyTexts.push_back(text);
        }
    }
    // The variable is read only when no flag was given: flags replace its list and are not added
    // to it.
    if (trustedKeyTexts.empty()) {
        if (const auto list = environment(kTrustedKey.environment)) {
            // This view points into the list's string, which lives until the end of the if block;
            // the pieces are copied out before then.
            std::string_view rest = *list;
            while (!rest.empty()) {
                // A trailing comma adds nothing, because the loop ends once the rest is empty. An
                // empty piece elsewhere, as in "a,,b", is kept and makes the entry parser below
                // fail. Since every comma separates, a path that contains one can only be given by
                // flag.
                const auto comma = rest.find(',');
                trustedKeyTexts.emplace_back(rest.substr(0, comma));
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }
    for (const auto& text : trustedKeyTexts) {
        auto entry = parseTrustedKey(text);
        if (!entry) {
            return failure(
                "--trusted-key (PUSHD_TRUSTED_KEYS) must be KEYID:TEAMID:PEMFILE, got '" + text +
                "'");
        }
        options.trustedKeys.push_back(std::move(*entry));
    }
    // Reached with no entries when neither source was given or the variable is empty.
    if (options.trustedKeys.empty()) {
        return failure("at least one --trusted-key (PUSHD_TRUSTED_KEYS) is required");
    }

    // Empty text leaves the directory unset, so "--state-dir=" also overrides a directory named in
    // the environment.
    if (const auto stateDir = last(kStateDir); stateDir && !stateDir->empty()) {
        options.stateDirectory = *stateDir;
    }
    // Refers into the local options, so these must not be moved away before both loops below are
    // done.
    auto& limits = options.limits;
    // Each pair joins a flag to the address of its field; the pairs are constant, but the write
    // goes through the pointer. A flag found in neither source leaves its field alone.
    for (const auto& [flag, duration] :
         {std::pair{&kProviderAuthTimeout, &limits.providerAuthentication},
          std::pair{&kProviderIdleTimeout, &limits.providerIdle},
          std::pair{&kDeviceRegisterTimeout, &limits.deviceRegistration}}) {
        if (const auto text = last(*flag)) {
            // Zero is refused, so a timeout can be made long, up to a day, but not switched off
            // this way.
            const auto parsed = parseDuration(*text);
            if (!parsed) {
                return failure(std::string(flag->name) + " (" + flag->environment +
                               ") must be a positive time such as 10, 10s, 500ms or 2m, got '" +
                               *text + "'");
            }
            *duration = *parsed;
        }
    }
    // Same scheme for the counts. Zero is refused here as well, so it cannot be used to mean "no
    // limit".
    for (const auto& [flag, cap] :
         {std::pair{&kProviderMaxConnections, &limits.providerConnections},
          std::pair{&kProviderMaxPerAddress, &limits.providerConnectionsPerAddress},
          std::pair{&kDeviceMaxConnections, &limits.deviceConnections},
          std::pair{&kDeviceMaxPerAddress, &limits.deviceConnectionsPerAddress},
          std::pair{&kMaxTopicsPerConnection, &options.maxTopicsPerConnection},
          std::pair{&kMaxDevicesPerAddress, &options.maxDevicesPerAddress}}) {
        if (const auto text = last(*flag)) {
            const auto parsed = parseCount(*text);
            if (!parsed) {
                return failure(std::string(flag->name) + " (" + flag->environment +
                               ") must be a number from 1 to 1000000, got '" + *text + "'");
            }
            *cap = *parsed;
        }
    }
    // The only place where options are set, after the last check; callers can rely on them being
    // present just when there is neither an error nor a help request.
    result.options = std::move(options);
    return result;
}

// Names, variables and defaults are typed out by hand here, so a change to a flag or a default has
// to be repeated in this text. The raw literal keeps its line breaks and ends at the first closing
// parenthesis directly followed by a double quote, so the text must not contain that pair.
std::string usageText() {
    return R"(Usage: pushd --cert FILE --key FILE --trusted-key KEYID:TEAMID:PEMFILE [options]

A local push service: issues device tokens to simulated devices over the device channel and
accepts pushes over the provider API (HTTP/2 over TLS, provider tokens signed with ES256).

Options (each also read from the environment variable shown; a flag wins):
  --provider-listen IP:PORT   provider API address           PUSHD_PROVIDER_LISTEN
                              (default 127.0.0.1:2197; port 0 picks a free port)
  --device-listen IP:PORT     device channel address         PUSHD_DEVICE_LISTEN
                              (default 127.0.0.1:2198; port 0 picks a free port)
  --cert FILE                 TLS certificate chain (PEM)    PUSHD_CERT
  --key FILE                  TLS private key (PEM)          PUSHD_KEY
  --trusted-key KEYID:TEAMID:PEMFILE
                              a provider key whose tokens are accepted; repeatable
                                                             PUSHD_TRUSTED_KEYS (comma-separated)
  --state-dir DIR             where issued device tokens are kept (tokens.json);
                              without it they live in memory only
                                                             PUSHD_STATE_DIR
  --provider-auth-timeout T   close a provider connection with no valid provider token
                              this long after accept (10s)   PUSHD_PROVIDER_AUTH_TIMEOUT
  --provider-idle-timeout T   close a provider connection with no open stream and
                              nothing received for this long (120s)
                                                             PUSHD_PROVIDER_IDLE_TIMEOUT
  --device-register-timeout T close a device connection not registered this long
                              after accept (10s)             PUSHD_DEVICE_REGISTER_TIMEOUT
  --provider-max-connections N              (256)   PUSHD_PROVIDER_MAX_CONNECTIONS
  --provider-max-connections-per-address N  (128)   PUSHD_PROVIDER_MAX_CONNECTIONS_PER_ADDRESS
  --device-max-connections N                (640)   PUSHD_DEVICE_MAX_CONNECTIONS
  --device-max-connections-per-address N    (512)   PUSHD_DEVICE_MAX_CONNECTIONS_PER_ADDRESS
                              connections open at once, in all and from one client
                              address; one more is closed at accept
  --max-topics-per-connection N
                              distinct topics one device connection may register
                              (default 100)         PUSHD_MAX_TOPICS_PER_CONNECTION
  --max-devices-per-address N
                              device ids that may register from one client address
                              while pushd runs (default 256)
                                                    PUSHD_MAX_DEVICES_PER_ADDRESS
  --help                      show this text

Times are seconds ("10", "10s"), milliseconds ("500ms") or minutes ("2m").

On start pushd writes "pushd: provider API on IP:PORT" and "pushd: device channel on IP:PORT"
to standard error. SIGINT or SIGTERM closes connections and exits with status 0; bad flags exit
with status 2.
)";
}

}  // namespace corvane::pushd
