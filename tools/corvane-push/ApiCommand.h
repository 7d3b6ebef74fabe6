#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane-push/ApiClient.h"
#include "corvane-push/PushOptions.h"
#include "expected/Expected.h"

namespace corvane::push {

// What one of the testing API's verbs asks pushd, and what of the answer it prints.
struct ApiCommand {
    enum class Shows {
        nothing,       // success is the exit status
        member,        // one string member of the answer, on its own line
        eachOfMember,  // each element of an array member, one JSON object a line
    };
    std::optional<std::string> helpText;  // --help: print this and do nothing else
    std::string apiUrl;                   // --api, CORVANE_PUSH_API or the local default
    std::optional<std::filesystem::path> apiTokenFile;
    ApiRequest request;
    // `rule add`'s RULE as given: the JSON itself, @FILE or - (read when the command runs).
    std::optional<std::string> ruleSource;
    Shows shows = Shows::nothing;
    std::string shownMember;
    // `pushes --wait S`: an empty answer is a failure.
    std::optional<int> waitSeconds;
};

// Whether `word` starts one of the testing API's verbs rather than a push.
bool isApiVerb(std::string_view word);

// The command for `arguments` (the verb's words first), or why it cannot be run: the message
// and the help to point at.
struct ApiUsageError {
    std::string message;
    std::string verb;  // "device add", or "" when no verb was recognised
};
Expected<ApiCommand, ApiUsageError> parseApiCommand(const std::vector<std::string_view>& arguments,
                                                    const EnvironmentLookup& environment);

// The verbs and what each does, for the main --help.
std::string apiVerbsSummary();

}  // namespace corvane::push
