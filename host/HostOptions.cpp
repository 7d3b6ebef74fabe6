/*
 * Turns the command line and the CORVANE_ environment variables into a HostOptions, or into an
 * error text or a request for help. One table of flags drives both the parsing and the usage text,
 * and names the check that a flag's value must pass. parse() hands the table to cli::parse, turns
 * a failure into one line with describe(), and otherwise lets apply() copy the values over the
 * defaults. The checks only accept or refuse; conversion waits until apply().
 */
#include "HostOptions.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "cli/Flags.h"
#include "cli/HelpText.h"
#include "net/ListenAddress.h"
#include "payload/PushCheck.h"

namespace corvane {

namespace {

// The flag's name leads the message, so an empty port reads "--port wants a value".
Expected<void> wanted(std::string_view name, std::string_view value) {
    if (value.empty()) {
        return Unexpected{Error{std::string(name) + " wants a value"}};
    }
    return {};
}

// The name is a template argument so that each instance takes the value alone and fits the table's
// check column. A reference argument must name an object with static storage: a constant below
// will do, a string literal will not.
template <const std::string_view& name>
Expected<void> nonEmpty(std::string_view value) {
    return wanted(name, value);
}

constexpr std::string_view kPort = "--port";
constexpr std::string_view kStateDir = "--state-dir";
constexpr std::string_view kPushService = "--push-service";
constexpr std::string_view kProviderUrl = "--provider-url";
constexpr std::string_view kKeyFile = "--key-file";
constexpr std::string_view kKeyId = "--key-id";
constexpr std::string_view kTeamId = "--team-id";
constexpr std::string_view kModel = "--model";
constexpr std::string_view kSystemVersion = "--system-version";
constexpr std::string_view kTopic = "--topic";
constexpr std::string_view kEnvironment = "--environment";

// Emptiness is tested first, so that an empty value is told it is missing and not that "" is no
// number.
Expected<void> checkPort(std::string_view value) {
    if (auto given = wanted(kPort, value); !given) {
        return given;
    }
    if (!net::parsePort(value)) {
        return Unexpected{
            Error{"--port wants a number from 0 to 65535, not \"" + std::string(value) + "\""}};
    }
    return {};
}

// It goes into every push the page sends, as the apns-topic header.
Expected<void> checkTopic(std::string_view value) {
    if (auto given = wanted(kTopic, value); !given) {
        return given;
    }
    // The topic is held to the rule for the header it will become, so a bad one stops the start
    // and not a later push.
    if (const auto fit = payload::checkHeaderValue(payload::PushHeader::topic, value); !fit) {
        return Unexpected{Error{"--topic: " + fit.error().message}};
    }
    return {};
}

// Needs no test for emptiness, as an empty value matches neither word. The match is exact:
// "Production" is refused.
Expected<void> checkEnvironment(std::string_view value) {
    if (value != "development" && value != "production") {
        return Unexpected{Error{"--environment wants development or production, not \"" +
                                std::string(value) + "\""}};
    }
    return {};
}

// A new flag that sets an option needs a row here and a branch in apply(). The defaults in
// parentheses are only help text, so changing one here does not change the value used.
constexpr cli::Flag kFlags[] = {
    {kPort, "CORVANE_PORT", "", "port of the browser page on 127.0.0.1; 0 picks a free one (8080)",
     cli::Takes::value, checkPort},
    {kStateDir, "CORVANE_STATE_DIR", "",
     "where the phone keeps its settings (~/.local/state/corvane)", cli::Takes::value,
     nonEmpty<kStateDir>},
    {"--reset", "", "", "forget the phone's settings: decision, device id, pasteboard",
     cli::Takes::nothing},
    {kPushService, "CORVANE_PUSH_SERVICE", "",
     "the push service's device channel (wss://localhost:2198/device)", cli::Takes::value,
     nonEmpty<kPushService>},
    // An empty one trusts the system's store alone.
    {"--ca-file", "CORVANE_CA_FILE", "",
     "a CA certificate trusted besides the system's, for the local services"},
    {kProviderUrl, "CORVANE_PROVIDER_URL", "",
     "the provider API the composer sends through (https://localhost:2197)", cli::Takes::value,
     nonEmpty<kProviderUrl>},
    {kKeyFile, "CORVANE_KEY_FILE", "",
     "the provider key (PKCS#8) that signs the composer's pushes (.state/pki/provider.p8)",
     cli::Takes::value, nonEmpty<kKeyFile>},
    {kKeyId, "CORVANE_KEY_ID", "", "the provider key's id (LOCALKEY01)", cli::Takes::value,
     nonEmpty<kKeyId>},
    {kTeamId, "CORVANE_TEAM_ID", "", "the provider's team id (CORVANETM1)", cli::Takes::value,
     nonEmpty<kTeamId>},
    {kModel, "CORVANE_MODEL", "", "the device's model name (iPhone)", cli::Takes::value,
     nonEmpty<kModel>},
    {kSystemVersion, "CORVANE_SYSTEM_VERSION", "", "the device's system version (26.2)",
     cli::Takes::value, nonEmpty<kSystemVersion>},
    {kTopic, "CORVANE_TOPIC", "", "the app's topic at the push service (dev.corvane.Corvane)",
     cli::Takes::value, checkTopic},
    {kEnvironment, "CORVANE_ENVIRONMENT", "",
     "development or production: where pushd issues the app's token, which only that "
     "environment's provider API knows (development)",
     cli::Takes::value, checkEnvironment},
    {"--help", "", "", "show this text", cli::Takes::helpText},
};

// Expects values that passed their checks: a port that does not parse would make the dereference
// below undefined. A name without a branch is ignored silently.
void apply(HostOptions& options, std::string_view name, const std::string& value) {
    if (name == kPort) {
        options.port = *net::parsePort(value);  // checked by checkPort
    } else if (name == kStateDir) {
        options.stateDir = value;
    } else if (name == "--reset") {
        // The flag takes no value, so its presence alone counts.
        options.reset = true;
    } else if (name == kPushService) {
        options.pushService = value;
    } else if (name == "--ca-file") {
        options.caFile = value;
    } else if (name == kModel) {
        options.model = value;
    } else if (name == kSystemVersion) {
        options.systemVersion = value;
    } else if (name == kTopic) {
        options.topic = value;
    } else if (name == kEnvironment) {
        options.environment = value;
    } else if (name == kProviderUrl) {
        options.providerUrl = value;
    } else if (name == kKeyFile) {
        options.keyFile = value;
    } else if (name == kKeyId) {
        options.keyId = value;
    } else if (name == kTeamId) {
        options.teamId = value;
    }
}

// A bad value from the environment is prefixed with its variable, since the user may never have
// typed the flag: CORVANE_PORT=abc gives "CORVANE_PORT: --port wants a number...".
std::string describe(const cli::ParseError& error) {
    switch (error.kind) {
        case cli::ParseError::Kind::badValue:
            return error.fromEnvironment
                       ? std::string(error.flag->environment) + ": " + error.reason
                       : error.reason;
        case cli::ParseError::Kind::missingValue:  // a flag at the end takes ""
        case cli::ParseError::Kind::unknownFlag:
            break;
    }
    return "unknown flag " + error.argument + "; see corvane --help";
}

}  // namespace

std::string HostOptions::usage() {
    return "usage: corvane [flags]\n"
           "Runs the Corvane app on a simulated phone drawn in a browser; prints the address to\n"
           "open on standard error. Standard output carries only the app's own lines.\n\n" +
           cli::describeFlags(
               kFlags, {.helpColumn = 20, .environment = cli::HelpLayout::Environment::endOfHelp});
}

// Has three outcomes: an error, an empty optional when help was asked for, or the filled options.
Expected<std::optional<HostOptions>> HostOptions::parse(int argc, char** argv) {
    // Skips the program's name. With argc 0 there is none, and adding 1 would start the range past
    // its end.
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed =
        cli::parse(kFlags, arguments,
                   [](std::string_view name) -> std::optional<std::string> {
                       // getenv needs a terminated string, which a string_view does not promise,
                       // hence the copy. A variable set to nothing yields "", distinct from an
                       // unset one.
                       const char* value = std::getenv(std::string(name).c_str());
                       return value ? std::optional<std::string>(value) : std::nullopt;
                   },
                   {.emptyValueAtEnd = true});
    if (!parsed) {
        return Unexpected{Error{describe(parsed.error())}};
    }
    // Answered before the state directory is settled, so help works without HOME.
    if (parsed->helpRequested) {
        return std::optional<HostOptions>();
    }
    HostOptions options;
    // Set before the loop so that a given --state-dir replaces it. HOME=/home/ana gives
    // /home/ana/.local/state/corvane.
    if (const char* home = std::getenv("HOME")) {
        options.stateDir = std::string(home) + "/.local/state/corvane";
    }
    // Values go in as cli::parse lists them; a later one for the same flag overwrites the earlier.
    for (const auto& value : parsed->values) {
        apply(options, value.flag->name, value.text);
    }
    // Tested only after the loop, since a flag or variable can stand in for HOME.
    if (options.stateDir.empty()) {
        return Unexpected{Error{"--state-dir is needed when HOME is not set"}};
    }
    return std::optional<HostOptions>(std::move(options));
}

}  // namespace corvane
