#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "expected/Expected.h"

namespace corvane::pushd {

// What a failure rule sees of a push that the provider API would accept.
struct PushFacts {
    std::string deviceToken;  // lowercase hex
    std::string topic;        // apns-topic as sent, with its push type's suffix
    std::string pushType;
    std::string environment = "development";  // that of the provider connection
};

// Answer with a refusal the real service gives; the push is neither stored nor delivered.
struct AnswerAction {
    int status = 0;
    std::string reason;
};

// Hold the answer for a time drawn uniformly from [shortest, longest].
struct DelayAction {
    std::chrono::milliseconds shortest{0};
    std::chrono::milliseconds longest{0};
};

// End the push's stream or its connection instead of answering.
struct EndAction {
    enum class Kind { goaway, reset, close };
    Kind kind = Kind::close;
    std::uint32_t errorCode = 0;  // HTTP/2's, for GOAWAY and RST_STREAM
};

using FailureAction = std::variant<AnswerAction, DelayAction, EndAction>;

// Which pushes a rule acts on; every member given must hold.
struct FailureMatch {
    std::optional<std::string> deviceToken;
    std::optional<std::string> topic;
    std::optional<std::string> pushType;
    std::optional<std::string> environment;
    std::optional<double> probability;
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> every;

    // The filters alone: device token, topic, push type and environment.
    bool selects(const PushFacts& push) const;
};

// What is wrong with a rule, as the testing API answers it: its reason ("UnknownMember",
// "MissingMember", "BadValue", "TooManyRules"), the member it names (empty for none: the cap),
// and a sentence that starts with that member ("match.probability must be ...").
struct RuleProblem {
    std::string reason;
    std::string member;
    std::string message;
};

template <typename T>
using RuleResult = Expected<T, RuleProblem>;

// One rule as a backend writes it: {"match": {...}, "action": {...}}.
struct FailureRule {
    static constexpr auto kLongestDelay = std::chrono::seconds(60);
    static constexpr std::uint64_t kLargestCount = 1'000'000'000;

    FailureMatch match;
    FailureAction action;
    nlohmann::json document;  // as given, the device token in lowercase; without the id

    // The rule, or what is wrong with it, naming the member.
    static RuleResult<FailureRule> parse(const nlohmann::json& document);
};

// HTTP/2's name of an error code ("ENHANCE_YOUR_CALM"), and back.
std::optional<std::uint32_t> http2ErrorCodeNamed(std::string_view name);
std::string_view http2ErrorCodeName(std::uint32_t code);

// A short text of what the action does, for the log: "answer 429 TooManyRequests",
// "delay 500ms", "end goaway ENHANCE_YOUR_CALM".
std::string describeAction(const FailureAction& action);

}  // namespace corvane::pushd
