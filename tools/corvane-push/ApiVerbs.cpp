/*
 * Runs a testing API verb from its arguments to its exit status. parseApiCommand turns the
 * arguments into a command, the token and rule are read if it names any, callApi sends the
 * request, and the answer is printed as the command's `shows` tells. Results and help go to
 * standard output, while errors go to standard error with a status that separates bad use from a
 * refusal or an unreachable API.
 */
#include "corvane-push/ApiVerbs.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "corvane-push/ApiCommand.h"

namespace corvane::push {

namespace {

// These values are promised in the text that verbHelp prints, so they have to change together.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kBadUse = 2;

// Hands the status back so that a caller can report and return in one statement.
int failed(int status, const std::string& message) {
    std::cerr << "corvane-push: " << message << "\n";
    return status;
}

// An empty input gives an empty string, not nullopt: inserting no characters marks only `text` as
// failed, and its state is not looked at.
std::optional<std::string> fileText(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return in.bad() ? std::nullopt : std::optional<std::string>(text.str());
}

// The bearer token as pushd reads its own file: trailing white space is not part of it.
Expected<std::string> apiToken(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    auto text = in ? fileText(in) : std::nullopt;
    if (!text) {
        return Unexpected{Error{"--api-token-file: cannot read " + file.string()}};
    }
    // Only the end is trimmed: "abc\r\n" becomes "abc", while leading or inner blanks stay. A line
    // break left in would end up in the Authorization header.
    while (!text->empty() && std::string_view(" \t\r\n").find(text->back()) != std::string::npos) {
        text->pop_back();
    }
    // Checked after trimming, so a file with nothing but white space counts as empty too.
    if (text->empty()) {
        return Unexpected{Error{"--api-token-file: " + file.string() + " is empty"}};
    }
    return std::move(*text);
}

// RULE as given, from the file it names (@FILE) or from standard input (-).
Expected<std::string> ruleText(const std::string& source) {
    if (source == "-") {
        auto text = fileText(std::cin);
        if (!text) {
            return Unexpected{Error{"cannot read the rule from standard input"}};
        }
        return std::move(*text);
    }
    // "@rule.json" reads rule.json; the rest of the argument is used as the path without change.
    if (source.starts_with('@')) {
        std::ifstream in(source.substr(1), std::ios::binary);
        auto text = in ? fileText(in) : std::nullopt;
        if (!text) {
            return Unexpected{Error{"cannot read " + source.substr(1)}};
        }
        return std::move(*text);
    }
    // Anything else is taken as the rule itself. It is not parsed here, so mistakes in the JSON
    // are left to the API to report.
    return source;
}

// The API's error, as "<reason> (<member>)" and its detail when it gives one.
std::string refusalText(long status, const std::string& body) {
    // With exceptions turned off, a body that is not JSON gives a discarded value. That is no
    // object, so the members read as empty and the fallback text is used.
    const auto error = nlohmann::json::parse(body, nullptr, false);
    const auto text = [&](const char* member) {
        // Only an object is searched, and a member that is not a string is treated as absent.
        const auto found = error.is_object() ? error.find(member) : error.end();
        return error.is_object() && found != error.end() && found->is_string()
                   ? found->get<std::string>()
                   : std::string();
    };
    const auto reason = text("reason");
    if (reason.empty()) {
        return "the testing API answered " + std::to_string(status) + " without a reason";
    }
    const auto member = text("member");
    const auto detail = text("detail");
    // A reason "R" with member "topic" and detail "too long" reads "R (topic): too long"; the
    // parts that are absent vanish with their punctuation.
    return reason + (member.empty() ? "" : " (" + member + ")") +
           (detail.empty() ? "" : ": " + detail);
}

}  // namespace

int runApiVerb(const std::vector<std::string_view>& arguments,
               const EnvironmentLookup& environment) {
    auto parsed = parseApiCommand(arguments, environment);
    if (!parsed) {
        const auto& error = parsed.error();
        failed(kBadUse, error.message);
        // Leads to "corvane-push device add --help" when the verb is known and to "corvane-push
        // --help" when it is not.
        std::cerr << "Try 'corvane-push " << (error.verb.empty() ? "" : error.verb + " ")
                  << "--help'.\n";
        return kBadUse;
    }
    ApiCommand& command = *parsed;
    if (command.helpText) {
        std::cout << *command.helpText;
        return kDone;
    }
    ApiEndpoint endpoint{command.apiUrl, std::nullopt};
    // Token and rule are read before anything is sent, so an unreadable file is bad use and leaves
    // pushd untouched.
    if (command.apiTokenFile) {
        auto token = apiToken(*command.apiTokenFile);
        if (!token) {
            return failed(kBadUse, token.error().message);
        }
        endpoint.bearerToken = std::move(*token);
    }
    if (command.ruleSource) {
        auto rule = ruleText(*command.ruleSource);
        if (!rule) {
            return failed(kBadUse, rule.error().message);
        }
        // A body that is present also makes callApi declare it as JSON.
        command.request.body = std::move(*rule);
    }

    const auto answer = callApi(endpoint, command.request);
    if (!answer) {
        const auto& failure = answer.error();
        // These two kinds blame the --api value and so count as bad use; other failures mean that
        // no usable answer came and give status 1.
        if (failure.kind == curl::FailureKind::badUrl ||
            failure.kind == curl::FailureKind::unsupportedScheme) {
            return failed(kBadUse, "--api " + command.apiUrl + " is not an http URL");
        }
        return failed(kRefused,
                      "pushd's testing API at " + command.apiUrl +
                          " cannot be reached: " + std::string(curl::nameOf(failure.kind)) +
                          (failure.message.empty() ? "" : " (" + failure.message + ")"));
    }
    if (answer->status < 200 || answer->status > 299) {
        return failed(kRefused, refusalText(answer->status, answer->body));
    }
    // Parsed for verbs that print nothing as well. Their body may be empty or not JSON, which is
    // not an error because the check below applies only when something is to be shown.
    const auto body = nlohmann::json::parse(answer->body, nullptr, false);
    const auto shown = body.is_object() ? body.find(command.shownMember) : body.end();
    if (command.shows != ApiCommand::Shows::nothing && (!body.is_object() || shown == body.end())) {
        return failed(kRefused, "the testing API's answer has no \"" + command.shownMember + "\"");
    }
    if (command.shows == ApiCommand::Shows::member) {
        // A string is printed without its JSON quotes, so a script can use the token or id
        // directly; a value of another type is printed as JSON.
        std::cout << (shown->is_string() ? shown->get<std::string>() : shown->dump()) << "\n";
    } else if (command.shows == ApiCommand::Shows::eachOfMember) {
        if (!shown->is_array()) {
            return failed(kRefused,
                          "the testing API's \"" + command.shownMember + "\" is not a list");
        }
        for (const auto& element : *shown) {
            std::cout << element.dump() << "\n";
        }
        // Reached with an empty list when the long poll ran out. Without --wait, an empty list
        // prints nothing and is still a success.
        if (command.waitSeconds && shown->empty()) {
            return failed(kRefused,
                          "no push matched within " + std::to_string(*command.waitSeconds) + " s");
        }
    }
    // Output may still be buffered, so it is flushed before the stream's state is read; a failed
    // write, on a full disk for instance, then gives status 1.
    std::cout.flush();
    return std::cout ? kDone : kRefused;
}

}  // namespace corvane::push
