/*
 * Turns the command line of a testing API verb into an ApiCommand: where to send the request, the
 * request itself and what of its answer to print. The verb is looked up in kVerbs, whose entry
 * gives the flags to parse and the operand to expect; shapeRequest then fills in method, target
 * and body. Nothing is sent or read from files here: a token file or rule source is only recorded
 * for the caller. The same table supplies the help texts, so parsing and help stay in step.
 */
#include "corvane-push/ApiCommand.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <span>

#include "cli/Flags.h"
#include "cli/HelpText.h"

namespace corvane::push {

namespace {

constexpr std::string_view kDefaultApi = "http://127.0.0.1:2199";
// Also stated in the help of --wait and in shapeRequest's error message, which have to change with
// it.
constexpr int kMaximumWaitSeconds = 60;
// The long poll answers by its own time-out; this much more is allowed for the answer to come.
constexpr std::chrono::seconds kWaitMargin{15};

// Eighteen digits at most keep the number within a signed 64-bit integer, whose largest value has
// nineteen. A sign, a space or an empty value is refused.
Expected<void> digitsOnly(std::string_view value) {
    if (value.empty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Unexpected{Error{"must be a whole number, not '" + std::string(value) + "'"}};
    }
    return {};
}

// The match is exact, so "Production" is refused.
Expected<void> environmentName(std::string_view value) {
    if (value != "development" && value != "production") {
        return Unexpected{
            Error{"must be development or production, not '" + std::string(value) + "'"}};
    }
    return {};
}

// Shared by the three flag tables below, so that the verbs agree on how the API is found. The
// default is spelled out in the help and has to match kDefaultApi.
constexpr cli::Flag kApiFlag{"--api",
                             "CORVANE_PUSH_API",
                             "URL",
                             "pushd's testing API (default http://127.0.0.1:2199)\n"
                             "[CORVANE_PUSH_API]",
                             cli::Takes::value,
                             nullptr,
                             "Where the testing API is:"};
constexpr cli::Flag kApiTokenFileFlag{"--api-token-file", "", "FILE",
                                      "the file that holds the API's bearer token (pushd's\n"
                                      "--api-token-file)"};
constexpr cli::Flag kHelpFlag{"--help", "", "", "show this text", cli::Takes::helpText};

// The table cannot enforce that --topic is given; shapeRequest does.
constexpr cli::Flag kDeviceAddFlags[] = {
    {"--topic", "", "T", "the app's topic (required)"},
    {"--environment", "", "E", "development (default) or production", cli::Takes::value,
     &environmentName},
    kApiFlag,
    kApiTokenFileFlag,
    kHelpFlag,
};

// A filter added here also needs an entry in pushesQuery, or it would be accepted and then have no
// effect. The upper limit of --wait is checked in shapeRequest, as digitsOnly looks only at the
// form.
constexpr cli::Flag kPushesFlags[] = {
    {"--wait", "", "S",
     "wait up to S seconds (at most 60) for a matching push; exit 1\n"
     "when none came",
     cli::Takes::value, &digitsOnly},
    {"--device-token", "", "HEX", "only pushes to this device token"},
    {"--topic", "", "T", "only pushes sent to this topic"},
    {"--apns-id", "", "ID", "only the push with this apns-id"},
    {"--push-type", "", "TYPE", "only pushes of this push type"},
    {"--status", "", "N", "only pushes answered with this status", cli::Takes::value, &digitsOnly},
    {"--after", "", "ID", "only records after record ID", cli::Takes::value, &digitsOnly},
    kApiFlag,
    kApiTokenFileFlag,
    kHelpFlag,
};

constexpr cli::Flag kPlainFlags[] = {kApiFlag, kApiTokenFileFlag, kHelpFlag};

// Holds only views, which is fine because they refer to literals and to the constant tables above.
struct Verb {
    std::string_view words;
    std::span<const cli::Flag> flags;
    std::string_view operand;  // what follows the verb's words; "" for nothing
    std::string_view summary;
};

// `words` is the key: parseApiCommand matches it and shapeRequest branches on it. A new verb needs
// its own branch there, since the last one takes whatever is left as `reset`. A line break in a
// summary is meant for the narrow column of the verb list.
constexpr std::array kVerbs = {
    Verb{"device add", kDeviceAddFlags, "", "make a virtual device and print its device token"},
    Verb{"device list", kPlainFlags, "", "every device token pushd knows, one JSON object a line"},
    Verb{"device remove", kPlainFlags, "TOKEN",
         "remove the app: pushes to TOKEN answer 410 Unregistered"},
    Verb{"device expire", kPlainFlags, "TOKEN", "pushes to TOKEN answer 410 ExpiredToken"},
    Verb{"pushes", kPushesFlags, "", "the push records that match, one JSON object a line"},
    Verb{"rule add", kPlainFlags, "RULE",
         "add a failure rule (JSON, @FILE or - for standard input)\n"
         "and print its id"},
    Verb{"rule list", kPlainFlags, "", "the failure rules in force, one JSON object a line"},
    Verb{"rule remove", kPlainFlags, "ID", "remove the failure rule ID"},
    Verb{"rule clear", kPlainFlags, "", "remove every failure rule"},
    Verb{"reset", kPlainFlags, "",
         "put pushd back as a test suite found it: no records, rules or\n"
         "virtual devices, no removal or expiry"},
};

// For `rule remove` this gives "Usage: corvane-push rule remove [options] ID" and then "Remove the
// failure rule ID, through pushd's testing API."
std::string verbHelp(const Verb& verb) {
    std::string usage = "Usage: corvane-push " + std::string(verb.words) + " [options]";
    if (!verb.operand.empty()) {
        usage += " " + std::string(verb.operand);
    }
    std::string summary(verb.summary);
    // The breaks suit the verb list's column; here the summary is part of a running sentence.
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    // toupper is defined only for values of unsigned char, hence the inner cast. The summary must
    // not be empty.
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    return usage + "\n\n" + summary + ", through pushd's testing API.\n\n" +
           cli::describeFlags(verb.flags, {.helpColumn = 24}) +
           "\nExit status: 0 done; 1 refused by the API (its reason and the member to blame on\n"
           "standard error), pushd not reached, or nothing matched in time; 2 bad use.\n";
}

// The query of `pushes`, from its filter flags.
std::string pushesQuery(const cli::Arguments& parsed) {
    // Flag on the left, query parameter on the right. --wait is missing on purpose: shapeRequest
    // adds it as `timeout`.
    constexpr std::pair<std::string_view, std::string_view> kFilters[] = {
        {"--device-token", "deviceToken"}, {"--topic", "topic"},   {"--apns-id", "apnsId"},
        {"--push-type", "pushType"},       {"--status", "status"}, {"--after", "after"},
    };
    std::string query;
    for (const auto& [flag, member] : kFilters) {
        // Parameters follow the order of kFilters, not that of the command line: `--status 410
        // --topic a` gives "?topic=a&status=410". Without filters the query stays empty, with no
        // "?".
        if (const auto value = parsed.value(flag)) {
            query +=
                (query.empty() ? "?" : "&") + std::string(member) + "=" + escapedForUrl(*value);
        }
    }
    return query;
}

// The request of the verb named `words`, and what of its answer is shown; a usage error when
// the flags do not make one.
Expected<void> shapeRequest(std::string_view words, const cli::Arguments& parsed,
                            const std::string& operand, ApiCommand& command) {
    // The branches below assign a whole ApiRequest, so what they leave out goes back to its
    // default: no body and a timeout of 60 seconds. Where `shows` is not set, success prints
    // nothing.
    auto& request = command.request;
    if (words == "device add") {
        const auto topic = parsed.value("--topic");
        if (!topic) {
            return Unexpected{Error{"--topic is required"}};
        }
        nlohmann::json body = {{"topic", *topic}};
        // Without the flag the member is left out of the body rather than sent with a default.
        if (const auto environmentValue = parsed.value("--environment")) {
            body["environment"] = *environmentValue;
        }
        request = {.method = "POST", .target = "/v1/devices", .body = body.dump()};
        command.shows = ApiCommand::Shows::member;
        command.shownMember = "deviceToken";
    } else if (words == "device list") {
        request = {.method = "GET", .target = "/v1/devices"};
        command.shows = ApiCommand::Shows::eachOfMember;
        command.shownMember = "devices";
    } else if (words == "device remove") {
        // parseApiCommand has already refused an empty operand, so the target names one device.
        request = {.method = "DELETE", .target = "/v1/devices/" + escapedForUrl(operand)};
    } else if (words == "device expire") {
        request = {.method = "POST", .target = "/v1/devices/" + escapedForUrl(operand) + "/expire"};
    } else if (words == "pushes") {
        const auto wait = parsed.value("--wait");
        // The length is tested first so that std::stoi sees at most two digits and cannot overflow
        // on the eighteen that digitsOnly allows. "75" fails the comparison, "100" the length, and
        // so does "060".
        if (wait && (wait->size() > 2 || std::stoi(*wait) > kMaximumWaitSeconds)) {
            return Unexpected{Error{"--wait must be at most 60 seconds"}};
        }
        auto query = pushesQuery(parsed);
        if (wait) {
            // Recording the wait is what later turns an empty list into a failure. `--topic a
            // --wait 30` asks for "/v1/pushes/wait?topic=a&timeout=30" and allows 30 + 15 = 45
            // seconds for the exchange.
            command.waitSeconds = std::stoi(*wait);
            query += (query.empty() ? "?" : "&") + std::string("timeout=") + *wait;
            request = {.method = "GET",
                       .target = "/v1/pushes/wait" + query,
                       .timeout = std::chrono::seconds(*command.waitSeconds) + kWaitMargin};
        } else {
            // Without --wait the present records are asked for, and an empty list is a success.
            request = {.method = "GET", .target = "/v1/pushes" + query};
        }
        command.shows = ApiCommand::Shows::eachOfMember;
        command.shownMember = "pushes";
    } else if (words == "rule add") {
        // The body is left unset here; runApiVerb fills it from ruleSource before the call.
        command.ruleSource = operand;
        request = {.method = "POST", .target = "/v1/rules"};
        command.shows = ApiCommand::Shows::member;
        command.shownMember = "id";
    } else if (words == "rule list") {
        request = {.method = "GET", .target = "/v1/rules"};
        command.shows = ApiCommand::Shows::eachOfMember;
        command.shownMember = "rules";
    } else if (words == "rule remove") {
        request = {.method = "DELETE", .target = "/v1/rules/" + escapedForUrl(operand)};
    } else if (words == "rule clear") {
        // Differs from `rule remove` only by the missing id in the target, so an empty ID must
        // never get that far; parseApiCommand sees to it.
        request = {.method = "DELETE", .target = "/v1/rules"};
    } else {
        // Reached by `reset`, the one verb without a branch of its own.
        request = {.method = "POST", .target = "/v1/reset"};
    }
    return {};
}

}  // namespace

// Compares only the first word of each verb; "pushes" has no space, so it is compared whole.
// "device" alone is therefore an API verb, and parseApiCommand then says what is missing.
bool isApiVerb(std::string_view word) {
    return std::any_of(kVerbs.begin(), kVerbs.end(), [&](const Verb& verb) {
        return verb.words.substr(0, verb.words.find(' ')) == word;
    });
}

Expected<ApiCommand, ApiUsageError> parseApiCommand(const std::vector<std::string_view>& arguments,
                                                    const EnvironmentLookup& environment) {
    const Verb* verb = nullptr;
    std::size_t wordCount = 0;
    for (const Verb& candidate : kVerbs) {
        const bool twoWords = candidate.words.find(' ') != std::string_view::npos;
        // A two-word verb is compared with the first two arguments joined by a space, a one-word
        // verb with the first alone. If only one argument is there, it cannot equal a two-word
        // verb, and no arguments at all give "", which matches none.
        const std::string given =
            twoWords && arguments.size() >= 2
                ? std::string(arguments[0]) + " " + std::string(arguments[1])
                : std::string(arguments.empty() ? std::string_view() : arguments[0]);
        if (given == candidate.words) {
            verb = &candidate;
            wordCount = twoWords ? 2 : 1;
            break;
        }
    }
    if (verb == nullptr) {
        const std::string first(arguments.empty() ? std::string_view() : arguments[0]);
        const std::string second(arguments.size() < 2 ? std::string_view() : arguments[1]);
        // `device` and `device --help` both get "device needs one of its verbs", while `device
        // frob` gets "no verb 'device frob'".
        if (second.empty() || second.starts_with('-')) {
            return Unexpected{ApiUsageError{first + " needs one of its verbs", ""}};
        }
        return Unexpected{ApiUsageError{"no verb '" + first + " " + second + "'", ""}};
    }
    const std::string words(verb->words);
    // Errors from here on name the verb, so that the caller can point to that verb's own help.
    const auto usage = [&](std::string message) {
        return Unexpected{ApiUsageError{std::move(message), words}};
    };

    // The verb's words are dropped, so that cli::parse does not take them for operands.
    const std::vector<std::string_view> rest(arguments.begin() + static_cast<long>(wordCount),
                                             arguments.end());
    // The lookup wants a null-terminated string, which a string_view does not promise, hence the
    // copy.
    const auto parsed =
        cli::parse(verb->flags, rest,
                   [&](std::string_view name) { return environment(std::string(name).c_str()); },
                   {.positionals = true});
    if (!parsed) {
        const auto& error = parsed.error();
        switch (error.kind) {
            case cli::ParseError::Kind::missingValue:
                return usage(std::string(error.flag->name) + " needs a value");
            case cli::ParseError::Kind::badValue:
                // Names the variable when the bad value came from the environment, as the user may
                // not have typed the flag at all.
                return usage((error.fromEnvironment ? std::string(error.flag->environment)
                                                    : std::string(error.flag->name)) +
                             " " + error.reason);
            case cli::ParseError::Kind::unknownFlag:
                break;
        }
        return usage("unknown option '" + error.argument + "'");
    }

    ApiCommand command;
    // Comes before the operand checks, so `rule remove --help` works without an ID. Only helpText
    // is filled in; the request stays at its defaults.
    if (parsed->helpRequested) {
        command.helpText = verbHelp(*verb);
        return command;
    }
    const auto& operands = parsed->positionals;
    if (verb->operand.empty() && !operands.empty()) {
        return usage("unexpected '" + operands.front() + "'");
    }
    // Exactly one operand that is not empty. For a TOKEN, none gives "no TOKEN"; two, or a single
    // empty one, give "one TOKEN at a time".
    if (!verb->operand.empty() && (operands.size() != 1 || operands.front().empty())) {
        return usage(operands.empty() ? "no " + std::string(verb->operand)
                                      : "one " + std::string(verb->operand) + " at a time");
    }
    const std::string operand = operands.empty() ? std::string() : operands.front();
    command.apiUrl = parsed->value("--api").value_or(std::string(kDefaultApi));
    while (!command.apiUrl.empty() && command.apiUrl.back() == '/') {
        command.apiUrl.pop_back();
    }
    // True for an empty value and also for one made up of slashes alone. Whether the rest is a
    // usable URL shows only when curl is given it.
    if (command.apiUrl.empty()) {
        return usage("--api must be a URL such as http://127.0.0.1:2199");
    }
    if (const auto file = parsed->value("--api-token-file")) {
        if (file->empty()) {
            return usage("--api-token-file must name a file");
        }
        command.apiTokenFile = *file;
    }

    // The verb's own rules, such as the required --topic, are checked last and reported in the
    // same way as a bad flag.
    if (auto shaped = shapeRequest(words, *parsed, operand, command); !shaped) {
        return usage(shaped.error().message);
    }
    return command;
}

std::string apiVerbsSummary() {
    // Laid out as the flags are, so that the verbs' lines match the rest of the help.
    std::vector<cli::Flag> lines;
    // `lines` refers to these strings instead of owning copies, so `names` is filled completely
    // before the first line is made and must outlive the call to describeFlags.
    std::vector<std::string> names;
    names.reserve(kVerbs.size());
    for (const Verb& verb : kVerbs) {
        // The operand becomes part of the name shown, as in "rule remove ID".
        names.push_back(std::string(verb.words) +
                        (verb.operand.empty() ? "" : " " + std::string(verb.operand)));
    }
    for (std::size_t index = 0; index < kVerbs.size(); ++index) {
        lines.push_back({names[index], "", "", kVerbs[index].summary});
    }
    // The same column as in verbHelp, so both texts line up alike.
    return cli::describeFlags(lines, {.helpColumn = 24});
}

}  // namespace corvane::push
