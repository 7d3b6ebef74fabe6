/*
 * Turns a failure rule written as JSON into the typed match and action that decide a push's fate,
 * and turns actions and HTTP/2 error codes back into text. FailureRule::parse checks the outer
 * object, then passes "match" to parseMatch and "action" to parseAction, which hands on to
 * parseAnswer, parseDelay or parseEnd. Each step returns its value or a RuleProblem, and the first
 * problem ends the parse, so a caller never gets a half-built rule. Nothing is kept between calls;
 * the one input changed on the way is the rule's own copy of the document, where parseMatch
 * rewrites the device token.
 */
#include "pushd/FailureRule.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <set>

#include "providerapi/ProviderReason.h"
#include "pushd/ProviderRequestHandler.h"

namespace corvane::pushd {

namespace {

using nlohmann::json;

struct NamedErrorCode {
    std::string_view name;
    std::uint32_t code;
};
// Serves both lookups below, by name and by code. The size is fixed at 14: with fewer entries the
// rest would be zero-filled, and an empty name would then be found as code 0.
constexpr std::array<NamedErrorCode, 14> kErrorCodes = {{
    {"NO_ERROR", NGHTTP2_NO_ERROR},
    {"PROTOCOL_ERROR", NGHTTP2_PROTOCOL_ERROR},
    {"INTERNAL_ERROR", NGHTTP2_INTERNAL_ERROR},
    {"FLOW_CONTROL_ERROR", NGHTTP2_FLOW_CONTROL_ERROR},
    {"SETTINGS_TIMEOUT", NGHTTP2_SETTINGS_TIMEOUT},
    {"STREAM_CLOSED", NGHTTP2_STREAM_CLOSED},
    {"FRAME_SIZE_ERROR", NGHTTP2_FRAME_SIZE_ERROR},
    {"REFUSED_STREAM", NGHTTP2_REFUSED_STREAM},
    {"CANCEL", NGHTTP2_CANCEL},
    {"COMPRESSION_ERROR", NGHTTP2_COMPRESSION_ERROR},
    {"CONNECT_ERROR", NGHTTP2_CONNECT_ERROR},
    {"ENHANCE_YOUR_CALM", NGHTTP2_ENHANCE_YOUR_CALM},
    {"INADEQUATE_SECURITY", NGHTTP2_INADEQUATE_SECURITY},
    {"HTTP_1_1_REQUIRED", NGHTTP2_HTTP_1_1_REQUIRED},
}};

// Puts the member at the head of the message: "match.foo" with "is not a member pushd knows" reads
// "match.foo is not a member pushd knows".
Unexpected<RuleProblem> problemWith(std::string_view reason, std::string_view member,
                                    std::string_view problem) {
    return Unexpected{RuleProblem{std::string(reason), std::string(member),
                                  std::string(member) + " " + std::string(problem)}};
}

// Covers members missing inside an action and members that exclude each other too, not just wrong
// values; a rule without any action gets "MissingMember" instead.
Unexpected<RuleProblem> memberError(std::string_view member, std::string_view problem) {
    return problemWith("BadValue", member, problem);
}

// Refuses the members of `object` (named `where`) that are not in `known`.
RuleResult<void> onlyMembers(const json& object, std::string_view where,
                             std::initializer_list<std::string_view> known) {
    // nlohmann::json keeps keys sorted, so of several unknown members the first in that order is
    // reported.
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            // At the top level `where` is empty and the bare key is the name; inside "match" the
            // key "foo" becomes "match.foo".
            const auto name = where.empty() ? key : std::string(where) + "." + key;
            return problemWith("UnknownMember", name, "is not a member pushd knows");
        }
    }
    return {};
}

RuleResult<std::string> nonEmptyString(const json& value, std::string_view member) {
    // The type test has to come first: get_ref throws when the value is not a string.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        return memberError(member, "must be a non-empty string");
    }
    return value.get<std::string>();
}

// Reads a count from `smallest` to kLargestCount, both included. A number written with a fraction,
// even 5.0, is held as floating point and refused.
RuleResult<std::uint64_t> wholeCount(const json& value, std::string_view member,
                                     std::uint64_t smallest) {
    const auto message = "must be a whole number from " + std::to_string(smallest) + " to " +
                         std::to_string(FailureRule::kLargestCount);
    if (!value.is_number_integer()) {
        return memberError(member, message);
    }
    // Non-negative integers in JSON text are held unsigned. They are compared as such, since one
    // above the signed range would turn negative if read as int64.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number < smallest || number > FailureRule::kLargestCount) {
            return memberError(member, message);
        }
        return number;
    }
    // Holds negative numbers, and positive ones that code built from a signed integer. The range
    // test is done signed, so the cast at the end cannot wrap.
    const auto number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(smallest) ||
        number > static_cast<std::int64_t>(FailureRule::kLargestCount)) {
        return memberError(member, message);
    }
    return static_cast<std::uint64_t>(number);
}

RuleResult<std::chrono::milliseconds> delayMilliseconds(const json& value,
                                                        std::string_view member) {
    // kLongestDelay is in seconds; converted here, 60 s gives a limit of 60000, so 60000 passes
    // and 60001 does not.
    const auto longest = std::chrono::milliseconds(FailureRule::kLongestDelay).count();
    // An unsigned value too large for int64 comes out negative from get and so fails the "< 0"
    // test.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > longest) {
        return memberError(
            member, "must be a whole number of milliseconds from 0 to " + std::to_string(longest));
    }
    return std::chrono::milliseconds(value.get<std::int64_t>());
}

// Takes the JSON by reference to change it, so the caller must pass the rule's own copy. A member
// left out leaves its optional empty and sets no condition; an empty object therefore matches
// every push.
RuleResult<FailureMatch> parseMatch(json& match) {
    FailureMatch parsed;
    if (!match.is_object()) {
        return memberError("match", "must be an object");
    }
    if (auto known = onlyMembers(
            match, "match",
            {"deviceToken", "topic", "pushType", "environment", "probability", "first", "every"});
        !known) {
        return Unexpected{known.error()};
    }
    if (const auto found = match.find("deviceToken"); found != match.end()) {
        // A value that is not a string becomes empty text, which fails the length test and gets
        // the same message.
        auto text = found->is_string() ? found->get<std::string>() : std::string();
        const bool hex = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
                             return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                         });
        if (!hex) {
            return memberError("match.deviceToken", "must be 64 hexadecimal digits");
        }
        // FailureMatch::selects compares exactly and a push's token is in lowercase, so upper-case
        // digits would never match. The document gets the lowercase text too, before the move
        // empties it, so that a listed rule shows what is really compared.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
        *found = text;
        parsed.deviceToken = std::move(text);
    }
    if (const auto found = match.find("topic"); found != match.end()) {
        auto topic = nonEmptyString(*found, "match.topic");
        if (!topic) {
            return Unexpected{topic.error()};
        }
        parsed.topic = std::move(*topic);
    }
    // The message spells the names out itself, so it must be kept in step with isPushTypeName.
    if (const auto found = match.find("pushType"); found != match.end()) {
        if (!found->is_string() || !isPushTypeName(found->get_ref<const std::string&>())) {
            return memberError("match.pushType",
                               "must be one of alert, background, location, voip, complication, "
                               "fileprovider, mdm, liveactivity, pushtotalk");
        }
        parsed.pushType = found->get<std::string>();
    }
    if (const auto found = match.find("environment"); found != match.end()) {
        // Comparing JSON with a string is simply false for a number or an object, so no type test
        // is needed.
        if (*found != "development" && *found != "production") {
            return memberError("match.environment", "must be \"development\" or \"production\"");
        }
        parsed.environment = found->get<std::string>();
    }
    if (const auto found = match.find("probability"); found != match.end()) {
        // Whole numbers count as well: 0 gives a rule that never acts, 1 one that this condition
        // never holds back.
        if (!found->is_number() || found->get<double>() < 0.0 || found->get<double>() > 1.0) {
            return memberError("match.probability", "must be a number from 0 to 1");
        }
        parsed.probability = found->get<double>();
    }
    // Both counts share one check through pointers into `parsed`. The smallest is 1 because
    // FailureRules::decide divides by `every`.
    for (const auto& [name, member] :
         {std::pair{"first", &parsed.first}, std::pair{"every", &parsed.every}}) {
        if (const auto found = match.find(name); found != match.end()) {
            auto number = wholeCount(*found, std::string("match.") + name, 1);
            if (!number) {
                return Unexpected{number.error()};
            }
            *member = *number;
        }
    }
    return parsed;
}

// The provider API's own table of refusals drives both the checks and the lists in the messages,
// so a new refusal there needs no change here.
RuleResult<FailureAction> parseAnswer(const json& answer) {
    if (!answer.is_object()) {
        return memberError("action.answer", "must be an object with status and reason");
    }
    if (auto known = onlyMembers(answer, "action.answer", {"status", "reason"}); !known) {
        return Unexpected{known.error()};
    }
    const auto refusals = providerapi::realServiceRefusals();
    const auto status = answer.find("status");
    // Several reasons can share a status; the set names each status once, in rising order.
    std::set<int> statuses;
    for (const auto& refusal : refusals) {
        statuses.insert(refusal.status);
    }
    // The test against end() must stay first, as the later ones read through the iterator.
    const bool knownStatus = status != answer.end() && status->is_number_integer() &&
                             statuses.contains(status->get<int>());
    if (!knownStatus) {
        std::string list;
        for (const int each : statuses) {
            list += (list.empty() ? "" : ", ") + std::to_string(each);
        }
        return memberError("action.answer.status", "must be one of " + list);
    }
    const auto reason = answer.find("reason");
    const int code = status->get<int>();
    // The reason has to belong to this very status: one that exists only under another status is
    // refused, and the message lists those that fit.
    if (reason == answer.end() || !reason->is_string() ||
        !providerapi::isRealServiceRefusal(code, reason->get_ref<const std::string&>())) {
        std::string list;
        for (const auto& refusal : refusals) {
            if (refusal.status == code) {
                list += (list.empty() ? "" : ", ") + std::string(refusal.reason);
            }
        }
        return memberError("action.answer.reason", "must be a reason the provider API gives with " +
                                                       std::to_string(code) + ": " + list);
    }
    return AnswerAction{code, reason->get<std::string>()};
}

// Both forms end as a range: {"ms": 500} becomes 500 to 500, and {"minMs": 100, "maxMs": 300}
// becomes 100 to 300.
RuleResult<FailureAction> parseDelay(const json& delay) {
    if (!delay.is_object()) {
        return memberError("action.delay", "must be an object with ms, or with minMs and maxMs");
    }
    if (auto known = onlyMembers(delay, "action.delay", {"ms", "minMs", "maxMs"}); !known) {
        return Unexpected{known.error()};
    }
    if (delay.contains("ms")) {
        if (delay.contains("minMs") || delay.contains("maxMs")) {
            return memberError("action.delay.ms", "cannot come with minMs or maxMs");
        }
        auto exact = delayMilliseconds(delay["ms"], "action.delay.ms");
        if (!exact) {
            return Unexpected{exact.error()};
        }
        return DelayAction{*exact, *exact};
    }
    // One bound alone is refused rather than completed with a default.
    if (!delay.contains("minMs") || !delay.contains("maxMs")) {
        return memberError("action.delay", "needs ms, or both minMs and maxMs");
    }
    auto shortest = delayMilliseconds(delay["minMs"], "action.delay.minMs");
    if (!shortest) {
        return Unexpected{shortest.error()};
    }
    auto longest = delayMilliseconds(delay["maxMs"], "action.delay.maxMs");
    if (!longest) {
        return Unexpected{longest.error()};
    }
    // Equal bounds are fine. A reversed pair must not get through: FailureRules::decide turns the
    // difference into an unsigned span, which would become huge.
    if (*longest < *shortest) {
        return memberError("action.delay.maxMs", "must not be less than minMs");
    }
    return DelayAction{*shortest, *longest};
}

// Takes the whole action because "errorCode" stands beside "end", not inside it. The caller must
// have checked that "end" is there: operator[] on a const object may not be used with a missing
// key.
RuleResult<FailureAction> parseEnd(const json& action) {
    const auto& end = action["end"];
    EndAction parsed;
    if (end == "goaway") {
        // Each kind brings its default code, which "errorCode" may replace below: a goaway alone
        // carries NO_ERROR, a reset alone INTERNAL_ERROR.
        parsed = EndAction{EndAction::Kind::goaway, NGHTTP2_NO_ERROR};
    } else if (end == "reset") {
        parsed = EndAction{EndAction::Kind::reset, NGHTTP2_INTERNAL_ERROR};
    } else if (end == "close") {
        parsed = EndAction{EndAction::Kind::close, NGHTTP2_NO_ERROR};
    } else {
        return memberError("action.end", "must be \"goaway\", \"reset\" or \"close\"");
    }
    if (const auto found = action.find("errorCode"); found != action.end()) {
        // Closing drops the connection without a frame that could carry a code.
        if (parsed.kind == EndAction::Kind::close) {
            return memberError("action.errorCode", "goes only with \"goaway\" or \"reset\"");
        }
        // Codes are taken by name only; a number gives nullopt and the same message as an unknown
        // name.
        const auto code = found->is_string()
                              ? http2ErrorCodeNamed(found->get_ref<const std::string&>())
                              : std::nullopt;
        if (!code) {
            return memberError("action.errorCode",
                               "must be an HTTP/2 error code name such as ENHANCE_YOUR_CALM");
        }
        parsed.errorCode = *code;
    }
    return parsed;
}

RuleResult<FailureAction> parseAction(const json& action) {
    if (!action.is_object()) {
        return memberError("action", "must be an object");
    }
    if (auto known = onlyMembers(action, "action", {"answer", "delay", "end", "errorCode"});
        !known) {
        return Unexpected{known.error()};
    }
    // The three bools add up to how many actions are present, so both 0 and 2 or more are refused.
    const auto given =
        action.contains("answer") + action.contains("delay") + action.contains("end");
    if (given != 1) {
        return memberError("action", "must hold exactly one of answer, delay and end");
    }
    // Reached with one action present, so this catches "errorCode" beside answer or delay, where
    // it would have no effect.
    if (action.contains("errorCode") && !action.contains("end")) {
        return memberError("action.errorCode", "goes only with end");
    }
    if (action.contains("answer")) {
        return parseAnswer(action["answer"]);
    }
    if (action.contains("delay")) {
        return parseDelay(action["delay"]);
    }
    return parseEnd(action);
}

std::string delayText(std::chrono::milliseconds time) {
    return std::to_string(time.count()) + "ms";
}

}  // namespace

// An empty optional lets any value pass. `first`, `every` and `probability` are left to
// FailureRules::decide, which holds the counter and the generator they need.
bool FailureMatch::selects(const PushFacts& push) const {
    return (!deviceToken || *deviceToken == push.deviceToken) && (!topic || *topic == push.topic) &&
           (!pushType || *pushType == push.pushType) &&
           (!environment || *environment == push.environment);
}

RuleResult<FailureRule> FailureRule::parse(const nlohmann::json& given) {
    if (!given.is_object()) {
        return Unexpected{
            RuleProblem{"NotAnObject", "", "the rule must be an object with match and action"}};
    }
    // Tested ahead of the unknown members to give a clearer message. A rule copied from the list
    // must lose its "id" before it can be added again.
    if (given.contains("id")) {
        return memberError("id", "is given by pushd, not by the rule");
    }
    if (auto known = onlyMembers(given, "", {"match", "action"}); !known) {
        return Unexpected{known.error()};
    }
    FailureRule rule;
    rule.document = given;
    // Gives parseMatch an object to check, and makes the listed rule show "match": {} when none
    // was written.
    if (!rule.document.contains("match")) {
        rule.document["match"] = json::object();
    }
    auto match = parseMatch(rule.document["match"]);
    if (!match) {
        return Unexpected{match.error()};
    }
    // Checked after the match, so a rule with a bad match and no action is told of the match
    // first.
    if (!given.contains("action")) {
        return problemWith("MissingMember", "action", "is required");
    }
    auto action = parseAction(given["action"]);
    if (!action) {
        return Unexpected{action.error()};
    }
    rule.match = std::move(*match);
    rule.action = std::move(*action);
    return rule;
}

// The comparison is exact, case included: "cancel" finds nothing.
std::optional<std::uint32_t> http2ErrorCodeNamed(std::string_view name) {
    const auto found = std::find_if(kErrorCodes.begin(), kErrorCodes.end(),
                                    [&](const NamedErrorCode& each) { return each.name == name; });
    return found == kErrorCodes.end() ? std::nullopt : std::optional(found->code);
}

// The view points into the constant table or at a literal, so it stays valid for as long as the
// program runs.
std::string_view http2ErrorCodeName(std::uint32_t code) {
    const auto found = std::find_if(kErrorCodes.begin(), kErrorCodes.end(),
                                    [&](const NamedErrorCode& each) { return each.code == code; });
    return found == kErrorCodes.end() ? std::string_view("UNKNOWN") : found->name;
}

std::string describeAction(const FailureAction& action) {
    if (const auto* answer = std::get_if<AnswerAction>(&action)) {
        return "answer " + std::to_string(answer->status) + " " + answer->reason;
    }
    if (const auto* delay = std::get_if<DelayAction>(&action)) {
        // Equal bounds print as one time, "delay 500ms"; a range prints as "delay 100ms-300ms".
        return delay->shortest == delay->longest
                   ? "delay " + delayText(delay->shortest)
                   : "delay " + delayText(delay->shortest) + "-" + delayText(delay->longest);
    }
    // The one alternative left. A new action type needs its own branch above, or std::get throws
    // here.
    const auto& end = std::get<EndAction>(action);
    switch (end.kind) {
        case EndAction::Kind::goaway:
            return "end goaway " + std::string(http2ErrorCodeName(end.errorCode));
        case EndAction::Kind::reset:
            return "end reset " + std::string(http2ErrorCodeName(end.errorCode));
        case EndAction::Kind::close:
            break;
    }
    return "end close";
}

}  // namespace corvane::pushd
