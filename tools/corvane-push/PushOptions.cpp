#include "corvane-push/PushOptions.h"

#include <algorithm>
#include <tuple>

#include "cli/Flags.h"
#include "cli/HelpText.h"
#include "corvane-push/ApiCommand.h"
#include "payload/DeviceToken.h"
#include "payload/PushCheck.h"
#include "payload/PushType.h"

namespace corvane::push {

namespace {

// The usage text spells out these four defaults again, and the --topic error repeats the topic, so
// a change here needs the same change there.
constexpr std::string_view kDefaultTopic = "dev.corvane.Corvane";
constexpr std::string_view kDefaultPushService = "https://localhost:2197";
constexpr std::string_view kDefaultKeyId = "LOCALKEY01";
constexpr std::string_view kDefaultTeamId = "CORVANETM1";

// The test for empty text is needed because all_of is true for an empty range: without it
// "--priority=" would pass as a number. Signs and spaces are refused too.
bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr cli::Flag kFlags[] = {
    {"--token", "", "HEX", "the device token (corvane prints it when the phone registers)",
     cli::Takes::value, nullptr, "The device:"},
    {"--device", "", "ID",
     "the token that pushd issued to device ID for the topic, read from\n"
     "pushd's state (--pushd-state-dir); needs pushd run with --state-dir"},
    {"--pushd-state-dir", "", "DIR", "\npushd's --state-dir (default STATE/pushd)"},
    {"--topic", "", "T",
     "the topic as sent (default dev.corvane.Corvane; a typed push adds\n"
     "its type's suffix, see Push types below)",
     cli::Takes::value, nullptr, "The push:"},
    {"--push-type", "", "TYPE",
     "alert (default), background or another type the provider API\n"
     "knows (see Push types below)"},
    {"--priority", "", "N", "10, 5 or 1 (the push service's default: 10; 5 for background)"},
    {"--collapse-id", "", "ID", "pushes with the same collapse id replace each other"},
    {"--expiration", "", "S",
     "UNIX seconds until which the push may wait for the device\n"
     "(the push service's default, 0: deliver now or never)"},
    {"--push-service", "", "URL", "the provider API (default https://localhost:2197, pushd's)",
     cli::Takes::value, nullptr, "Where it goes and who signs it:"},
    {"--ca-file", "", "FILE",
     "a CA trusted on top of the system's (default STATE/pki/ca.pem,\n"
     "when it exists)"},
    {"--key-file", "", "FILE",
     "the provider signing key, PKCS#8 PEM (default STATE/pki/provider.p8)"},
    {"--key-id", "", "ID", "its key id (default LOCALKEY01)"},
    {"--team-id", "", "ID", "the team id (default CORVANETM1)"},
    {"--print-token", "", "",
     "print a provider token made with that key (valid for an hour) and\n"
     "exit, for another client such as curl",
     cli::Takes::nothing},
    {"--help", "", "", "show this text", cli::Takes::helpText},
};

}  // namespace

Expected<std::optional<PushOptions>> parsePushOptions(
    const std::vector<std::string_view>& arguments, const EnvironmentLookup& environment) {
    const auto failure = [](std::string message) { return Unexpected{Error{std::move(message)}}; };

    const auto parsed =
        cli::parse(kFlags, arguments, [](std::string_view) { return std::optional<std::string>(); },
                   {.positionals = true});
    if (!parsed) {
        const auto& error = parsed.error();
        if (error.kind == cli::ParseError::Kind::missingValue) {
            return failure(std::string(error.flag->name) + " needs a value");
        }
        return failure("unknown option '" + error.argument + "'");
    }
    if (parsed->helpRequested) {
        return std::optional<PushOptions>();
    }
    // Every flag that takes a value, as given (the last one wins).
    struct Given {
        std::optional<std::string> topic, pushType, priority, collapseId, expiration, token, device,
            pushService, caFile, keyFile, keyId, teamId, pushdStateDir;
    } const given{.topic = parsed->value("--topic"),
                  .pushType = parsed->value("--push-type"),
                  .priority = parsed->value("--priority"),
                  .collapseId = parsed->value("--collapse-id"),
                  .expiration = parsed->value("--expiration"),
                  .token = parsed->value("--token"),
                  .device = parsed->value("--device"),
                  .pushService = parsed->value("--push-service"),
                  .caFile = parsed->value("--ca-file"),
                  .keyFile = parsed->value("--key-file"),
                  .keyId = parsed->value("--key-id"),
                  .teamId = parsed->value("--team-id"),
                  .pushdStateDir = parsed->value("--pushd-state-dir")};
    const auto& files = parsed->positionals;

    PushOptions options;
    options.printProviderToken = parsed->isSet("--print-token");

    const auto stateEnvironment = environment("CORVANE_STATE_DIR");
    const std::filesystem::path state =
        stateEnvironment && !stateEnvironment->empty() ? *stateEnvironment : ".state";
    options.pushServiceUrl = given.pushService.value_or(std::string(kDefaultPushService));
    options.caFile = given.caFile ? std::filesystem::path(*given.caFile) : state / "pki/ca.pem";
    options.caFileNamed = given.caFile.has_value();
    options.keyFile =
        given.keyFile ? std::filesystem::path(*given.keyFile) : state / "pki/provider.p8";
    options.keyId = given.keyId.value_or(std::string(kDefaultKeyId));
    options.teamId = given.teamId.value_or(std::string(kDefaultTeamId));
    options.pushdStateDir =
        given.pushdStateDir ? std::filesystem::path(*given.pushdStateDir) : state / "pushd";
    if (options.keyId.empty() || options.teamId.empty() || options.keyFile.empty()) {
        return failure("--key-file, --key-id and --team-id must not be empty");
    }
    if (options.printProviderToken) {
        if (!files.empty() || given.token || given.device) {
            return failure("--print-token takes no device and no payload file");
        }
        return std::optional<PushOptions>(std::move(options));
    }

    options.topic = given.topic.value_or(std::string(kDefaultTopic));
    options.pushType = given.pushType.value_or("alert");
    if (payload::findPushType(options.pushType) == nullptr) {
        return failure("--push-type must be one of " + payload::pushTypeNames(payload::kPushTypes) +
                       ", not '" + options.pushType + "'");
    }
    if (options.topic.empty()) {
        return failure("--topic must be a topic such as dev.corvane.Corvane");
    }
    if (given.priority && !isDigits(*given.priority)) {
        return failure("--priority must be a number (10, 5 or 1)");
    }
    if (given.expiration && !isDigits(*given.expiration)) {
        return failure("--expiration must be UNIX seconds (0: deliver now or never)");
    }
    // Each value goes on the wire as given, and meets the rules the page's composer meets.
    const std::tuple<std::string_view, payload::PushHeader, std::optional<std::string>>
        headerFlags[] = {
            {"--topic", payload::PushHeader::topic, options.topic},
            {"--push-type", payload::PushHeader::pushType, options.pushType},
            {"--priority", payload::PushHeader::priority, given.priority},
            {"--collapse-id", payload::PushHeader::collapseId, given.collapseId},
            {"--expiration", payload::PushHeader::expiration, given.expiration},
        };
    for (const auto& [flag, header, value] : headerFlags) {
        if (!value) {
            continue;
        }
        if (const auto fit = payload::checkHeaderValue(header, *value); !fit) {
            return failure(std::string(flag) + ": " + fit.error().message);
        }
    }
    options.priority = given.priority;
    options.expiration = given.expiration;
    options.collapseId = given.collapseId;

    if (given.token.has_value() == given.device.has_value()) {
        return failure("name the device with either --token HEX or --device ID");
    }
    const auto token = given.token ? DeviceToken::parse(*given.token) : std::nullopt;
    if (given.token && !token) {
        return failure("--token must be the device token in hex digits");
    }
    if (given.device && given.device->empty()) {
        return failure("--device must not be empty");
    }
    options.deviceToken = given.token;
    options.deviceId = given.device;
    if (files.size() != 1) {
        return failure(files.empty() ? "no payload file (a FILE, or - for standard input)"
                                     : "one payload file at a time");
    }
    options.payloadFile = files.front();
    return std::optional<PushOptions>(std::move(options));
}

namespace {

// "  alert                 dev.corvane.Corvane", one line a type, from the one list of them.
std::string pushTypeTable() {
    std::string table;
    for (const auto& type : payload::kPushTypes) {
        std::string line = "  " + std::string(type.name);
        line.resize(24, ' ');
        table +=
            line + "--topic " + std::string(kDefaultTopic) + std::string(type.topicSuffix) + "\n";
    }
    return table;
}

}  // namespace

std::string pushUsageText() {
    return R"(Usage: corvane-push [options] (--token HEX | --device ID) FILE|-
  or:  corvane-push --print-token [--key-file FILE --key-id ID --team-id ID]
  or:  corvane-push VERB [options]    (pushd's testing API, see below)

Sends a push payload file (- reads standard input) to a device through the push service's
provider API, as a provider's server does: HTTP/2 over verified TLS, authorised with a
provider token signed with an ES256 key. The payload is checked first, as the provider API
checks it. A top-level "Simulator Target Bundle" member names the topic the file is for: it
must be the topic sent to, and is left out of what is sent.

)" + cli::describeFlags(kFlags, {.helpColumn = 24}) +
           R"(
STATE is $CORVANE_STATE_DIR, or .state in the current folder: the files that scripts/run
makes and uses, so that from a clone's root the defaults reach the running pushd.

Push types: --push-type takes every type the provider API knows; a typed push goes to a
token registered for the app's topic with the type's suffix, given as --topic:
)" + pushTypeTable() +
           R"(
A background push goes at priority 5 or 1 (the push service answers 10 with 400
BadPriority) and needs "content-available": 1 in "aps" to wake the app.

A payload FILE named like a verb (device, pushes, rule, reset) is sent when written as a
path, ./device, or after --, as in: corvane-push --token HEX -- device

Exit status: 0 sent (the apns-id is printed); 1 not sent (the status and reason the push
service answered, or why it could not be reached, on standard error); 2 bad use, or a key,
CA or payload file that cannot be read or used (the reason on standard error).

Verbs of pushd's testing API, for a backend's shell-based tests (corvane-push VERB --help):
)" + apiVerbsSummary() +
           R"text(
They reach the API at --api URL (default http://127.0.0.1:2199, or $CORVANE_PUSH_API),
with the bearer token of --api-token-file FILE when pushd asks for one. Exit status: 0 done;
1 refused ("corvane-push: <reason> (<member>)" on standard error), pushd not reached, or
nothing matched in time; 2 bad use.
)text";
}

}  // namespace corvane::push
