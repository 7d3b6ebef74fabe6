/*
 * Fills a HostOptions from the environment and the command line, and builds the help text. One
 * table of flags drives the usage text, the variables that are read and the check for unknown
 * names, while apply() checks and stores a value whichever source it came from. parse() goes from
 * the weakest source to the strongest: built-in defaults, HOME, the variables, then the arguments,
 * each overwriting what came before. On an error the options may already be partly filled.
 */
#include "HostOptions.h"

#include <cstdlib>
#include <string_view>

#include "net/ListenAddress.h"
#include "payload/PushCheck.h"

namespace corvane {

namespace {

// An empty environment string means that the flag has no variable.
struct Flag {
    const char* name;
    const char* environment;
    const char* help;
};

// A new setting needs a row here and a branch in apply(); with the row alone its value is accepted
// and ignored. The defaults in brackets are plain text and have to be kept equal to those in
// HostOptions.h.
constexpr Flag kFlags[] = {
    {"--port", "CORVANE_PORT", "port of the browser page on 127.0.0.1; 0 picks a free one (8080)"},
    {"--state-dir", "CORVANE_STATE_DIR",
     "where the phone keeps its settings (~/.local/state/corvane)"},
    {"--reset", "", "forget the phone's settings: decision, device id, pasteboard"},
    {"--push-service", "CORVANE_PUSH_SERVICE",
     "the push service's device channel (wss://localhost:2198/device)"},
    {"--ca-file", "CORVANE_CA_FILE",
     "a CA certificate trusted besides the system's, for the local services"},
    {"--provider-url", "CORVANE_PROVIDER_URL",
     "the provider API the composer sends through (https://localhost:2197)"},
    {"--key-file", "CORVANE_KEY_FILE",
     "the provider key (PKCS#8) that signs the composer's pushes (.state/pki/provider.p8)"},
    {"--key-id", "CORVANE_KEY_ID", "the provider key's id (LOCALKEY01)"},
    {"--team-id", "CORVANE_TEAM_ID", "the provider's team id (CORVANETM1)"},
    {"--model", "CORVANE_MODEL", "the device's model name (iPhone)"},
    {"--system-version", "CORVANE_SYSTEM_VERSION", "the device's system version (26.2)"},
    {"--topic", "CORVANE_TOPIC", "the app's topic at the push service (dev.corvane.Corvane)"},
    {"--help", "", "show this text"},
};

bool apply(HostOptions& options, std::string_view name, const std::string& value,
           std::string& message) {
    // A variable that is set but empty is an error too, not a way to get the default. An empty
    // --ca-file passes, which lets the command line undo a CORVANE_CA_FILE.
    if (value.empty() && name != "--ca-file") {
        message = std::string(name) + " wants a value";
        return false;
    }
    if (name == "--port") {
        const auto port = net::parsePort(value);
        if (!port) {
            message = "--port wants a number from 0 to 65535, not \"" + value + "\"";
            return false;
        }
        options.port = *port;
    } else if (name == "--state-dir") {
        options.stateDir = value;
    } else if (name == "--push-service") {
        options.pushService = value;
    } else if (name == "--ca-file") {
        options.caFile = value;
    } else if (name == "--model") {
        options.model = value;
    } else if (name == "--system-version") {
        options.systemVersion = value;
    } else if (name == "--topic") {
        // It goes into every push the page sends, as the apns-topic header.
        if (const auto fit = payload::checkHeaderValue(payload::PushHeader::topic, value); !fit) {
            message = "--topic: " + fit.error().message;
            return false;
        }
        options.topic = value;
    } else if (name == "--provider-url") {
        options.providerUrl = value;
    } else if (name == "--key-file") {
        options.keyFile = value;
    } else if (name == "--key-id") {
        options.keyId = value;
    } else if (name == "--team-id") {
        options.teamId = value;
    }
    return true;
}

}  // namespace

std::string HostOptions::usage() {
    std::string text =
        "usage: corvane [flags]\n"
        "Runs the Corvane app on a simulated phone drawn in a browser; prints the address to\n"
        "open on standard error. Standard output carries only the app's own lines.\n\n";
    for (const Flag& flag : kFlags) {
        std::string line = "  " + std::string(flag.name);
        // Pads the name to a column of 20: "  --port" has 8 characters and gets 12 spaces. The
        // longest, --system-version, takes 18 with its indent; resize() would cut off a name that
        // went beyond 20.
        line.resize(20, ' ');
        text += line + flag.help;
        if (*flag.environment != '\0') {
            text += std::string(" [") + flag.environment + "]";
        }
        text += "\n";
    }
    return text;
}

HostOptions::Outcome HostOptions::parse(int argc, char** argv, HostOptions& options,
                                        std::string& message) {
    // Set first, so that CORVANE_STATE_DIR and --state-dir can replace it.
    if (const char* home = std::getenv("HOME")) {
        options.stateDir = std::string(home) + "/.local/state/corvane";
    }
    for (const Flag& flag : kFlags) {
        if (*flag.environment == '\0') {
            continue;
        }
        if (const char* value = std::getenv(flag.environment)) {
            if (!apply(options, flag.name, value, message)) {
                // Names the variable, since the message from apply() speaks of the flag:
                // "CORVANE_PORT: --port wants a value".
                message = std::string(flag.environment) + ": " + message;
                return Outcome::error;
            }
        }
    }
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (argument == "--help" || argument == "-h") {
            return Outcome::help;
        }
        // Dealt with before the search for a value, or it would swallow the next argument.
        if (argument == "--reset") {
            options.reset = true;
            continue;
        }
        std::string value;
        std::string_view name = argument;
        // Splits at the first equals sign, so a value may contain more of them: --key-id=a=b gives
        // "a=b".
        if (auto equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = std::string(argument.substr(equals + 1));
        } else if (index + 1 < argc) {
            // Takes the next argument whatever it looks like and steps over it. For a flag that
            // comes last, value stays empty and apply() reports it.
            value = argv[++index];
        }
        bool known = false;
        for (const Flag& flag : kFlags) {
            known = known || name == flag.name;
        }
        // The plain --help and --reset were handled above, so they get here only with a value
        // attached, as in --reset=1, which is refused.
        if (!known || name == "--help" || name == "--reset") {
            message = "unknown flag " + std::string(argument) + "; see corvane --help";
            return Outcome::error;
        }
        if (!apply(options, name, value, message)) {
            return Outcome::error;
        }
    }
    // apply() refuses an empty --state-dir, so this happens only when HOME gave no folder and
    // neither the variable nor the flag did.
    if (options.stateDir.empty()) {
        message = "--state-dir is needed when HOME is not set";
        return Outcome::error;
    }
    return Outcome::run;
}

}  // namespace corvane
