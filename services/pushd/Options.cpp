/*
 * Turns pushd's command line and environment into an Options value, or into the message that says
 * why it cannot. parseOptions lets cli::parse match the arguments against the kFlags table, then
 * turns each text into its typed field with the small parsers above it and stops at the first one
 * that is wrong. Options starts out with its defaults, so a flag that is absent changes nothing.
 * Checks that join two settings run after both have been read. usageText renders the same table,
 * so a flag added there is both parsed and described.
 */
#include "pushd/Options.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "cli/Flags.h"
#include "cli/HelpText.h"
#include "pushd/ProviderRequestHandler.h"

namespace corvane::pushd {

namespace {

// Each marker holds its own leading colon, so cutting the text where the marker starts leaves no
// stray colon at the end of the PEM path.
constexpr std::string_view kEnvironmentSuffix = ":env=";
constexpr std::string_view kTopicsSuffix = ":topics=";

// KEYID:TEAMID:PEMFILE, then optionally ":env=development" or ":env=production", then
// optionally ":topics=" and a comma-separated list of topics, always last. The suffixes are
// read from the end, so a PEM file's path may hold colons as long as it does not end in one.
std::optional<TrustedKeyEntry> parseTrustedKey(std::string_view text) {
    // "K1:T1:a.pem:env=production:topics=x,y" first loses its topics x and y, then its
    // environment, and "K1:T1:a.pem" is left to split. An entry without suffixes keeps this scope
    // as it starts.
    KeyScope scope;
    // The topics must come off before the environment is read: the environment's name runs to the
    // end of the text, so "production:topics=x" would match no environment.
    if (const auto at = text.rfind(kTopicsSuffix); at != std::string_view::npos) {
        std::string_view list = text.substr(at + kTopicsSuffix.size());
        text = text.substr(0, at);
        while (true) {
            const auto comma = list.find(',');
            // For the last topic comma is npos, and substr then takes all that remains.
            const auto topic = list.substr(0, comma);
            // One bad topic refuses the whole entry, so a typing error cannot leave a key with a
            // shorter list than was written.
            if (!isTopicText(topic)) {
                return std::nullopt;
            }
            scope.topics.emplace_back(topic);
            if (comma == std::string_view::npos) {
                break;
            }
            // After a trailing comma this is an empty view, not an error, and the loop checks that
            // empty piece as one more topic.
            list = list.substr(comma + 1);
        }
    }
    if (const auto at = text.rfind(kEnvironmentSuffix); at != std::string_view::npos) {
        const auto name = text.substr(at + kEnvironmentSuffix.size());
        for (const auto environment : {Environment::development, Environment::production}) {
            if (name == environmentName(environment)) {
                scope.environment = environment;
            }
        }
        // A name that matches neither environment refuses the entry. Going on would leave the
        // environment unset, and the key would lose the limit that was asked for.
        if (!scope.environment) {
            return std::nullopt;
        }
        text = text.substr(0, at);
    }
    // Only the first two colons separate fields. "K1:T1:dir:a.pem" gives the path "dir:a.pem".
    const auto first = text.find(':');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second = text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    // The fields are copied into strings of their own, because text is only a view into the
    // caller's string.
    TrustedKeyEntry entry{
        std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1)),
        std::filesystem::path(std::string(text.substr(second + 1))), std::move(scope)};
    // Two colons alone are not enough: "K1::a.pem" has an empty team id and is refused here.
    if (entry.keyId.empty() || entry.teamId.empty() || entry.publicKeyFile.empty()) {
        return std::nullopt;
    }
    return entry;
}

// These four names are constants because parseOptions looks them up again. The table and the
// lookups have to spell them alike.
constexpr std::string_view kProviderListen = "--provider-listen";
constexpr std::string_view kProductionListen = "--production-listen";
constexpr std::string_view kDeviceListen = "--device-listen";
constexpr std::string_view kTrustedKey = "--trusted-key";

// The help lines name each variable themselves, in a column laid out by hand.
constexpr cli::Flag kFlags[] = {
    {kProviderListen, "PUSHD_PROVIDER_LISTEN", "IP:PORT",
     "development provider API       PUSHD_PROVIDER_LISTEN\n"
     "(default 127.0.0.1:2197; port 0 picks a free port)"},
    {kProductionListen, "PUSHD_PRODUCTION_LISTEN", "IP:PORT",
     "production provider API        PUSHD_PRODUCTION_LISTEN\n"
     "(default off; port 0 picks a free port)"},
    {kDeviceListen, "PUSHD_DEVICE_LISTEN", "IP:PORT",
     "device channel address         PUSHD_DEVICE_LISTEN\n"
     "(default 127.0.0.1:2198; port 0 picks a free port)"},
    {"--cert", "PUSHD_CERT", "FILE", "TLS certificate chain (PEM)    PUSHD_CERT"},
    {"--key", "PUSHD_KEY", "FILE", "TLS private key (PEM)          PUSHD_KEY"},
    {kTrustedKey, "PUSHD_TRUSTED_KEYS", "KEYID:TEAMID:PEMFILE",
     "\n"
     "a provider key whose tokens are accepted; repeatable;\n"
     "append :env=development or :env=production to limit it\n"
     "to one environment, then :topics=TOPIC,TOPIC... to some apps\n"
     "                               PUSHD_TRUSTED_KEYS (comma-separated)"},
    {"--state-dir", "PUSHD_STATE_DIR", "DIR",
     "where issued device tokens are kept (tokens.json,\n"
     "tokens.journal); without it they live in memory only\n"
     "                               PUSHD_STATE_DIR"},
    {"--api-listen", "PUSHD_API_LISTEN", "IP:PORT",
     "testing API address, or 'off'  PUSHD_API_LISTEN\n"
     "(default 127.0.0.1:2199; port 0 picks a free port)"},
    {"--api-token-file", "PUSHD_API_TOKEN_FILE", "FILE",
     "bearer token the testing API requires;\n"
     "needed beyond loopback         PUSHD_API_TOKEN_FILE"},
    {"--max-records", "PUSHD_MAX_RECORDS", "N",
     "provider API requests the testing API\n"
     "keeps, the newest (10000)      PUSHD_MAX_RECORDS"},
    {"--provider-auth-timeout", "PUSHD_PROVIDER_AUTH_TIMEOUT", "T",
     "close a provider connection with no valid provider token\n"
     "this long after accept (10s)   PUSHD_PROVIDER_AUTH_TIMEOUT"},
    {"--provider-idle-timeout", "PUSHD_PROVIDER_IDLE_TIMEOUT", "T",
     "close a provider connection with no open stream and\n"
     "nothing received for this long (120s)\n"
     "                               PUSHD_PROVIDER_IDLE_TIMEOUT"},
    {"--device-register-timeout", "PUSHD_DEVICE_REGISTER_TIMEOUT", "T",
     "close a device connection not registered this long\n"
     "after accept (10s)             PUSHD_DEVICE_REGISTER_TIMEOUT"},
    // The four connection caps share one description, their defaults in a column of their own.
    {"--provider-max-connections", "PUSHD_PROVIDER_MAX_CONNECTIONS", "N",
     "             (256)   PUSHD_PROVIDER_MAX_CONNECTIONS"},
    {"--provider-max-connections-per-address", "PUSHD_PROVIDER_MAX_CONNECTIONS_PER_ADDRESS", "N",
     " (128)   PUSHD_PROVIDER_MAX_CONNECTIONS_PER_ADDRESS"},
    {"--device-max-connections", "PUSHD_DEVICE_MAX_CONNECTIONS", "N",
     "              (640)   PUSHD_DEVICE_MAX_CONNECTIONS"},
    {"--device-max-connections-per-address", "PUSHD_DEVICE_MAX_CONNECTIONS_PER_ADDRESS", "N",
     "   (512)   PUSHD_DEVICE_MAX_CONNECTIONS_PER_ADDRESS\n"
     "connections open at once, in all and from one client\n"
     "address; one more is closed at accept"},
    {"--max-topics-per-connection", "PUSHD_MAX_TOPICS_PER_CONNECTION", "N",
     "\n"
     "distinct topics one device connection may register\n"
     "(default 100)         PUSHD_MAX_TOPICS_PER_CONNECTION"},
    {"--max-devices-per-address", "PUSHD_MAX_DEVICES_PER_ADDRESS", "N",
     "\n"
     "device ids that may register from one client address\n"
     "while pushd runs (default 256)\n"
     "                      PUSHD_MAX_DEVICES_PER_ADDRESS"},
    {"--rules", "PUSHD_RULES", "FILE",
     "failure rules (a JSON array) loaded at start\n"
     "                               PUSHD_RULES"},
    {"--seed", "PUSHD_SEED", "N",
     "seed of the failure rules' randomness (default: a\n"
     "random one, logged at start)   PUSHD_SEED"},
    {"--help", "", "", "show this text", cli::Takes::helpText},
};

// The name must be one from kFlags, since the search result is dereferenced without a check for
// the end. The reference stays valid for the whole run because the table is static.
const cli::Flag& flagNamed(std::string_view name) {
    return *std::find_if(std::begin(kFlags), std::end(kFlags),
                         [&](const cli::Flag& flag) { return flag.name == name; });
}

// from_chars takes no leading space or sign for an unsigned value and reports overflow as an
// error. The comparison with the end of the text refuses "12x", which would otherwise pass as 12.
// Leading zeros are allowed, so "007" is 7.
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
    // The text is split at its first character that is not a digit: "500ms" gives the count 500
    // and the unit "ms", "2m" gives 2 and "m", which becomes 120000 milliseconds.
    const auto digits = text.find_first_not_of("0123456789");
    // Without a unit digits is npos, and substr would throw if asked to start there. The substr
    // below takes npos as a length, which simply means the whole text.
    const auto unit = digits == std::string_view::npos ? std::string_view() : text.substr(digits);
    const auto count = parsePositive(text.substr(0, digits));
    constexpr std::size_t kLargest = 24 * 3600 * 1000;  // a day, well inside every clock
    // Zero stands for an unknown unit. It is tested before the division below, which it would
    // break.
    std::size_t factor = 0;
    if (unit.empty() || unit == "s") {
        factor = 1000;
    } else if (unit == "ms") {
        factor = 1;
    } else if (unit == "m") {
        factor = 60 * 1000;
    }
    // Dividing the limit instead of multiplying the count keeps a huge count from wrapping round
    // to a small time. For minutes the limit is 86400000 / 60000 = 1440, so "1440m" passes and
    // "1441m" is refused.
    if (!count || factor == 0 || *count > kLargest / factor) {
        return std::nullopt;
    }
    return milliseconds(static_cast<milliseconds::rep>(*count * factor));
}

// A count from 1 to a million, in decimal digits.
std::optional<std::size_t> parseCount(std::string_view text) {
    // The upper bound is inclusive: 1000000 passes and 1000001 does not. Zero is already refused
    // by parsePositive, so a cap cannot be switched off by setting it to 0.
    constexpr std::size_t kMaxCount = 1'000'000;
    const auto value = parsePositive(text);
    if (!value || *value > kMaxCount) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// There are three outcomes: an error with its message, an empty optional for help, or filled
// options. Only the first problem found is reported, so the order of the blocks decides which
// message a user with several mistakes sees.
Expected<std::optional<Options>> parseOptions(const std::vector<std::string_view>& arguments,
                                              const EnvironmentLookup& environment) {
    const auto failure = [](std::string message) { return Unexpected{Error{std::move(message)}}; };

    // The lookup wants a C string and a string_view need not end in a zero byte, so the name is
    // copied. The copy lives until the call returns.
    const auto parsed = cli::parse(kFlags, arguments, [&](std::string_view name) {
        return environment(std::string(name).c_str());
    });
    if (!parsed) {
        const auto& error = parsed.error();
        // Only a missing value is told apart, and error.flag is read only in that case. Any other
        // kind of error is reported as an unknown argument.
        if (error.kind == cli::ParseError::Kind::missingValue) {
            return failure(std::string(error.flag->name) + " needs a value");
        }
        return failure("unknown argument '" + error.argument + "'");
    }
    // This comes before the checks for required flags, so --help works without --cert, --key or a
    // trusted key.
    if (parsed->helpRequested) {
        return std::optional<Options>();
    }
    // The flag's text and its variable's name, for the messages below.
    const auto named = [](std::string_view name) {
        const auto& flag = flagNamed(name);
        return std::string(flag.name) + " (" + std::string(flag.environment) + ")";
    };

    Options options;
    for (const auto name : {kProviderListen, kDeviceListen, kProductionListen}) {
        if (const auto text = parsed->value(name)) {
            const auto address = net::parseListenAddress(*text);
            if (!address) {
                return failure(named(name) + " must be IP:PORT or [IPv6]:PORT, got '" + *text +
                               "'");
            }
            // productionListen is an optional while the other two are plain addresses, so it
            // cannot be an arm of the conditional below, which needs two lvalues of one type to
            // assign through.
            if (name == kProductionListen) {
                options.productionListen = *address;
            } else {
                (name == kProviderListen ? options.providerListen : options.deviceListen) =
                    *address;
            }
        }
    }

    const auto cert = parsed->value("--cert");
    const auto key = parsed->value("--key");
    // A value that is present but empty counts as missing, as when a script exports PUSHD_CERT
    // with nothing in it.
    if (!cert || cert->empty() || !key || key->empty()) {
        return failure("--cert (PUSHD_CERT) and --key (PUSHD_KEY) are required");
    }
    // Only the paths are stored. Neither file is opened here, so a wrong path is not noticed at
    // this point.
    options.certificateChainFile = *cert;
    options.privateKeyFile = *key;

    // Each flag holds one whole entry and is not split at commas, so its topic list stays in one
    // piece. Only the environment variable packs several entries into one text.
    std::vector<std::string> trustedKeyTexts = parsed->commandLineValues(kTrustedKey);
    if (trustedKeyTexts.empty()) {
        if (const auto list = parsed->environmentValue(kTrustedKey)) {
            std::string_view rest = *list;
            // "K1:T1:a.pem:topics=x,y,K2:T2:b.pem" splits into three pieces. The second, "y", has
            // no colon and is joined back on, which leaves two entries, the first ending in
            // "topics=x,y".
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                const auto piece = rest.substr(0, comma);
                // A piece with no colon is the next topic of the entry before it.
                if (piece.find(':') == std::string_view::npos && !trustedKeyTexts.empty()) {
                    // The comma is put back as well, so a PEM path that holds a comma also comes
                    // out whole when the part after it has no colon.
                    trustedKeyTexts.back() += "," + std::string(piece);
                } else {
                    // A first piece without a colon lands here too, having no entry before it to
                    // join. parseTrustedKey then refuses it.
                    trustedKeyTexts.emplace_back(piece);
                }
                // An empty view ends the loop. A single comma at the very end of the list does the
                // same and adds no entry.
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }
    // One malformed entry fails the whole parse instead of being skipped, so pushd does not run
    // with fewer keys than were configured.
    for (const auto& text : trustedKeyTexts) {
        auto entry = parseTrustedKey(text);
        if (!entry) {
            return failure(
                "--trusted-key (PUSHD_TRUSTED_KEYS) must be KEYID:TEAMID:PEMFILE, then optionally "
                ":env=development or :env=production, then optionally :topics=TOPIC,TOPIC..., "
                "got '" +
                text + "'");
        }
        options.trustedKeys.push_back(std::move(*entry));
    }
    // A variable that is set but empty yields no entries and ends up here, just like one that is
    // not set.
    if (options.trustedKeys.empty()) {
        return failure("at least one --trusted-key (PUSHD_TRUSTED_KEYS) is required");
    }

    if (const auto stateDir = parsed->value("--state-dir"); stateDir && !stateDir->empty()) {
        options.stateDirectory = *stateDir;
    }
    if (const auto text = parsed->value("--api-listen")) {
        // The match is exact, so "OFF" is taken for an address. The reset is needed because
        // apiListen starts out with a loopback address, not empty.
        if (*text == "off") {
            options.apiListen.reset();
        } else {
            const auto address = net::parseListenAddress(*text);
            if (!address) {
                return failure(named("--api-listen") +
                               " must be IP:PORT, [IPv6]:PORT or off, got '" + *text + "'");
            }
            options.apiListen = *address;
        }
    }
    // An empty file name counts as none. This has to be read before the check below, which needs
    // both the final address and the final token file.
    if (const auto file = parsed->value("--api-token-file"); file && !file->empty()) {
        options.apiTokenFile = *file;
    }
    // Anyone who reaches the testing API can remove devices and read every push.
    if (options.apiListen && !options.apiListen->endpoint().address().is_loopback() &&
        !options.apiTokenFile) {
        return failure(named("--api-listen") + " on " + options.apiListen->text() +
                       ", beyond loopback, needs " + named("--api-token-file"));
    }
    auto& limits = options.limits;
    // Each flag is paired with a pointer to its field, so one loop can parse and store all three.
    // std::pair turns the names into plain character pointers, which gives the pairs the single
    // type that a braced list needs. A new timeout takes a line here and one in kFlags, or
    // flagNamed will not find it.
    for (const auto& [name, duration] :
         {std::pair{"--provider-auth-timeout", &limits.providerAuthentication},
          std::pair{"--provider-idle-timeout", &limits.providerIdle},
          std::pair{"--device-register-timeout", &limits.deviceRegistration}}) {
        if (const auto text = parsed->value(name)) {
            const auto parsedDuration = parseDuration(*text);
            if (!parsedDuration) {
                return failure(named(name) +
                               " must be a positive time such as 10, 10s, 500ms or 2m, got '" +
                               *text + "'");
            }
            *duration = *parsedDuration;
        }
    }
    // The same scheme for counts, all of which must be std::size_t fields. They live partly in
    // limits and partly in options itself.
    for (const auto& [name, cap] :
         {std::pair{"--provider-max-connections", &limits.providerConnections},
          std::pair{"--provider-max-connections-per-address",
                    &limits.providerConnectionsPerAddress},
          std::pair{"--device-max-connections", &limits.deviceConnections},
          std::pair{"--device-max-connections-per-address", &limits.deviceConnectionsPerAddress},
          std::pair{"--max-topics-per-connection", &options.maxTopicsPerConnection},
          std::pair{"--max-devices-per-address", &options.maxDevicesPerAddress},
          std::pair{"--max-records", &options.maxRecords}}) {
        if (const auto text = parsed->value(name)) {
            const auto count = parseCount(*text);
            if (!count) {
                return failure(named(name) + " must be a number from 1 to 1000000, got '" + *text +
                               "'");
            }
            *cap = *count;
        }
    }
    // As with the certificate, only the path is kept, and an empty one leaves the option unset.
    if (const auto rules = parsed->value("--rules"); rules && !rules->empty()) {
        options.rulesFile = *rules;
    }
    // parsePositive does not fit here: 0 is a valid seed, and the whole 64-bit range is allowed.
    // Leaving the flag out is different from 0, because the option then stays empty.
    if (const auto text = parsed->value("--seed")) {
        std::uint64_t seed = 0;
        const auto* end = text->data() + text->size();
        const auto [next, error] = std::from_chars(text->data(), end, seed);
        // next falls short of the end when something follows the digits, as in "12abc", and a
        // number above the 64-bit maximum sets error.
        if (text->empty() || error != std::errc() || next != end) {
            return failure(named("--seed") + " must be a whole number from 0 to " +
                           std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", got '" +
                           *text + "'");
        }
        options.seed = seed;
    }
    return std::optional<Options>(std::move(options));
}

// The table's help texts are laid out by hand for the help column passed here, so changing the 30
// means checking the alignment of those texts too.
std::string usageText() {
    return R"(Usage: pushd --cert FILE --key FILE --trusted-key KEYID:TEAMID:PEMFILE [options]

A local push service: issues device tokens to simulated devices over the device channel and
accepts pushes over the provider API (HTTP/2 over TLS, provider tokens signed with ES256).

Options (each also read from the environment variable shown; a flag wins):
)" + cli::describeFlags(kFlags, {.helpColumn = 30}) +
           R"(
Times are seconds ("10", "10s"), milliseconds ("500ms") or minutes ("2m").

On start pushd writes "pushd: provider API on IP:PORT", "pushd: device channel on IP:PORT"
and "pushd: testing API on IP:PORT" to standard error, and with --production-listen
"pushd: production provider API on IP:PORT". SIGINT or SIGTERM closes connections
and exits with status 0; bad flags exit with status 2.
)";
}

}  // namespace corvane::pushd
