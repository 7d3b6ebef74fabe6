/*
 * Turns raw text into compact JSON ready to send as a push, or into one message saying what is
 * wrong with it. checkPayload parses the text, drops the simulator's topic member once it matches,
 * then runs a rule table over "aps" and another over its "alert" when that is an object. A table
 * row pairs a member name with a predicate and the words for a refusal, so firstBrokenRule needs
 * to know nothing about single members. The first fault found ends the check. Size is measured
 * last, on the text that would be sent and not on the text that came in.
 */
#include "payload/PayloadCheck.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

namespace corvane::payload {

namespace {

// Keeps the members in the order the file has them, so that what is sent reads like the file.
using Json = nlohmann::ordered_json;

// What a value is, in a message: never the value itself, which may be private text.
std::string kindOf(const Json& value) {
    // Fractions have to be tested before is_number() below, which is true for them as well.
    if (value.is_number_float()) {
        return "a fractional number";
    }
    // is_number_integer() also holds for unsigned values, and one above the signed range would
    // turn negative in get<std::int64_t>(): 18446744073709551615 reads as -1. The unsigned test
    // keeps such a value "a number".
    if (value.is_number_integer() && value.get<std::int64_t>() < 0 && !value.is_number_unsigned()) {
        return "a negative number";
    }
    if (value.is_number()) {
        return "a number";
    }
    if (value.is_object()) {
        return "an object";
    }
    if (value.is_array()) {
        return "an array";
    }
    // Only booleans, null and strings are left of what a JSON text can hold.
    return std::string(value.type_name()) == "boolean" ? "true or false"
           : value.is_null()                           ? "null"
                                                       : "a string";
}

bool isString(const Json& value) {
    return value.is_string();
}
bool isCount(const Json& value) {
    // The unsigned test comes first so that a huge count never goes through the signed conversion.
    // A number written as 3.0 is stored as a float and is refused.
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}
bool isWholeNumber(const Json& value) {
    return value.is_number_integer();
}
bool isOne(const Json& value) {
    // isCount guards the conversion: true, "1" and 1.0 all stop there.
    return isCount(value) && value.get<std::uint64_t>() == 1;
}
bool isObject(const Json& value) {
    return value.is_object();
}
bool isStringList(const Json& value) {
    // An empty array passes, since there is no element to fail.
    return value.is_array() && std::all_of(value.begin(), value.end(), isString);
}
bool isFraction(const Json& value) {
    // Whole numbers are accepted too, so 0 and 1 pass beside 0.5. The type test must stay first,
    // because get<double>() throws on a string or an object.
    return value.is_number() && value.get<double>() >= 0.0 && value.get<double>() <= 1.0;
}

// One row of a table: `accepts` is asked only about a member that is present, so no rule can make
// a member required.
struct MemberRule {
    std::string_view name;
    std::function<bool(const Json&)> accepts;
    std::string_view expected;  // "must be ..."
};

// Built on the first call and shared afterwards. The views in the rows point at string literals,
// which live as long as the program; a name built at run time would dangle.
const std::vector<MemberRule>& alertRules() {
    static const std::vector<MemberRule> rules = {
        {"title", isString, "a string"},
        {"subtitle", isString, "a string"},
        {"body", isString, "a string"},
        {"launch-image", isString, "a string"},
        {"title-loc-key", isString, "a string"},
        {"subtitle-loc-key", isString, "a string"},
        {"loc-key", isString, "a string"},
        {"title-loc-args", isStringList, "an array of strings"},
        {"subtitle-loc-args", isStringList, "an array of strings"},
        {"loc-args", isStringList, "an array of strings"},
    };
    return rules;
}

bool isLevel(const Json& value) {
    static constexpr std::string_view kLevels[] = {"passive", "active", "time-sensitive",
                                                   "critical"};
    // get<std::string>() throws on other types, so is_string() has to come first. The comparison
    // is exact: "Active" is refused.
    return value.is_string() && std::find(std::begin(kLevels), std::end(kLevels),
                                          value.get<std::string>()) != std::end(kLevels);
}

bool isSound(const Json& value) {
    if (value.is_string()) {
        return true;
    }
    if (!value.is_object()) {
        return false;
    }
    // All three members are optional, so an empty object passes; one that is present must fit.
    // {"critical": 2} fails, and so does {"volume": 1.5}.
    const auto critical = value.find("critical");
    const auto name = value.find("name");
    const auto volume = value.find("volume");
    return (critical == value.end() ||
            (isCount(*critical) && critical->get<std::uint64_t>() <= 1)) &&
           (name == value.end() || name->is_string()) &&
           (volume == value.end() || isFraction(*volume));
}

// A name without a row here is not checked and stays in the payload. Row order decides which fault
// is reported: with both "badge" and "sound" wrong, the message is about "badge".
const std::vector<MemberRule>& apsRules() {
    static const std::vector<MemberRule> rules = {
        {"alert", [](const Json& value) { return value.is_string() || value.is_object(); },
         "a string or an object"},
        {"badge", isCount, "a whole number, 0 or more"},
        {"sound", isSound,
         "a string, or an object with \"name\", \"critical\" (0 or 1) and \"volume\" (0 to 1)"},
        {"thread-id", isString, "a string"},
        {"category", isString, "a string"},
        {"content-available", isOne, "the number 1"},
        {"mutable-content", isOne, "the number 1"},
        {"target-content-id", isString, "a string"},
        {"interruption-level", isLevel,
         "one of \"passive\", \"active\", \"time-sensitive\", \"critical\""},
        {"relevance-score", isFraction, "a number from 0 to 1"},
        {"filter-criteria", isString, "a string"},
        {"timestamp", isWholeNumber, "a whole number (UNIX seconds)"},
        {"stale-date", isWholeNumber, "a whole number (UNIX seconds)"},
        {"dismissal-date", isWholeNumber, "a whole number (UNIX seconds)"},
        {"events", isString, "a string"},
        {"content-state", isObject, "an object"},
    };
    return rules;
}

// The first member of `object` that breaks its rule, as a message; empty when none does.
std::string firstBrokenRule(const Json& object, const std::vector<MemberRule>& rules,
                            std::string_view where) {
    // Walks the table, not the object. For {"badge": -1} the result is: "aps" member "badge" must
    // be a whole number, 0 or more; it is a negative number.
    for (const auto& rule : rules) {
        const auto member = object.find(std::string(rule.name));
        if (member != object.end() && !rule.accepts(*member)) {
            return std::string(where) + " member \"" + std::string(rule.name) + "\" must be " +
                   std::string(rule.expected) + "; it is " + kindOf(*member);
        }
    }
    return {};
}

// "line L, column C" of the byte at `offset` (0-based), both counted from 1.
std::string positionOf(std::string_view text, std::size_t offset) {
    // Clamping lets a caller pass the end of the text or beyond.
    offset = std::min(offset, text.size());
    const auto before = text.substr(0, offset);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto lineStart = before.rfind('\n');
    const auto column = lineStart == std::string_view::npos ? offset + 1 : offset - lineStart;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

Unexpected<Error> refusal(std::string message) {
    return Unexpected{Error{std::move(message)}};
}

}  // namespace

Expected<Payload> checkPayload(std::string_view text, std::string_view topic) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return refusal("the payload is empty");
    }
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& failure) {
        // The parser's own words quote the text, which may be private: only where it broke.
        const auto offset = failure.byte == 0 ? 0 : failure.byte - 1;
        // The parser counts reaching the end as one more byte: for the 6 bytes of {"a":1 it
        // reports 7, so the offset is 6, the size of the text.
        return refusal(offset >= text.size()
                           ? "not JSON: the text ends before the JSON does (" +
                                 positionOf(text, text.size()) + ")"
                           : "not JSON: unexpected text at " + positionOf(text, offset));
    }
    if (!document.is_object()) {
        return refusal("the payload must be a JSON object; it is " + kindOf(document));
    }
    // Without this member the topic is not compared with anything.
    if (const auto target = document.find(std::string(kTargetTopicMember));
        target != document.end()) {
        if (!target->is_string()) {
            return refusal("\"" + std::string(kTargetTopicMember) + "\" must be a string");
        }
        if (target->get<std::string>() != topic) {
            return refusal("the payload is for " + target->get<std::string>() + ", not for " +
                           std::string(topic));
        }
        // Erasing moves the members behind it in an ordered object and invalidates iterators, so
        // "aps" must be looked up after this.
        document.erase(target);
    }
    const auto aps = document.find("aps");
    if (aps == document.end() || !aps->is_object()) {
        return refusal(aps == document.end() ? "the payload has no \"aps\" object"
                                             : "\"aps\" must be an object; it is " + kindOf(*aps));
    }
    if (auto broken = firstBrokenRule(*aps, apsRules(), "\"aps\""); !broken.empty()) {
        return refusal(std::move(broken));
    }
    // A plain string alert has already passed its rule in apsRules and has no members to look at.
    if (const auto alert = aps->find("alert"); alert != aps->end() && alert->is_object()) {
        if (auto broken = firstBrokenRule(*alert, alertRules(), "\"alert\""); !broken.empty()) {
            return refusal(std::move(broken));
        }
    }
    // dump() without an indent writes no spaces between tokens, so a file's layout costs nothing:
    // 5000 bytes that shrink to 3900 pass. Exactly 4096 bytes pass, 4097 do not.
    Payload payload{document.dump()};
    if (payload.json.size() > kMaxPayloadBytes) {
        return refusal("the payload is " + std::to_string(payload.json.size()) +
                       " bytes without spaces; at most " + std::to_string(kMaxPayloadBytes) +
                       " are allowed");
    }
    return payload;
}

}  // namespace corvane::payload
