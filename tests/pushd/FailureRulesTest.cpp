/*
 * Checks pushd's failure rules from JSON text to the decision about a single push. The parse tests
 * hand one rule at a time to FailureRule::parse and compare either the described action or the
 * start of the error. The set tests work on the stored list and its ids, and the decide tests pass
 * PushFacts to a FailureRules object and look at which rule id, delay or action comes back. Such
 * an object keeps state between calls, namely the ids given, the pushes counted and the seeded
 * random draws, so the order of add and decide calls is part of what is tested, and each test
 * builds its own.
 */
#include "pushd/FailureRules.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <string>
#include <vector>

// Failure rules without sockets: what a rule may say, and which pushes it acts on.

namespace corvane::pushd {
namespace {

using nlohmann::json;

// The parentheses matter: with braces, 64 and 'a' would be taken as a list of two characters. Both
// tokens are lowercase hexadecimal digits of the full length, so a rule may name them as they are.
const std::string kRuleToken(64, 'a');
const std::string kOtherRuleToken(64, 'b');

// The push type is fixed to alert, so a test about another type builds PushFacts itself.
PushFacts alertFacts(const std::string& topic = "dev.corvane.Corvane",
                     const std::string& token = kRuleToken) {
    return PushFacts{token, topic, "alert"};
}

TEST(FailureRuleParse, GoodRulesAreKeptWithTheirActions) {
    struct Case {
        const char* rule;
        const char* action;  // describeAction's text
    };
    // A rule without match and one with an empty match are both kept. The end actions show the
    // code used when errorCode is left out: NO_ERROR for goaway, INTERNAL_ERROR for reset. The
    // delay of 60000 ms is the longest one allowed; 60001 is among the refused rules in the next
    // test.
    const Case cases[] = {
        {R"({"action":{"answer":{"status":429,"reason":"TooManyRequests"}}})",
         "answer 429 TooManyRequests"},
        {R"({"match":{},"action":{"answer":{"status":410,"reason":"Unregistered"}}})",
         "answer 410 Unregistered"},
        {R"({"match":{"topic":"dev.corvane.Corvane","pushType":"voip","environment":"production",
             "probability":0.5,"first":3,"every":2},
             "action":{"answer":{"status":503,"reason":"Shutdown"}}})",
         "answer 503 Shutdown"},
        {R"({"action":{"delay":{"ms":500}}})", "delay 500ms"},
        {R"({"action":{"delay":{"minMs":100,"maxMs":900}}})", "delay 100ms-900ms"},
        {R"({"action":{"delay":{"ms":60000}}})", "delay 60000ms"},
        {R"({"action":{"end":"goaway"}})", "end goaway NO_ERROR"},
        {R"({"action":{"end":"goaway","errorCode":"ENHANCE_YOUR_CALM"}})",
         "end goaway ENHANCE_YOUR_CALM"},
        {R"({"action":{"end":"reset"}})", "end reset INTERNAL_ERROR"},
        {R"({"action":{"end":"reset","errorCode":"REFUSED_STREAM"}})", "end reset REFUSED_STREAM"},
        {R"({"action":{"end":"close"}})", "end close"},
    };
    for (const auto& [text, action] : cases) {
        const auto parsed = FailureRule::parse(json::parse(text));
        // A refused rule leaves the test here, because parsed->action on the next line may only be
        // read when parsing succeeded.
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
        EXPECT_EQ(describeAction(parsed->action), action) << text;
    }
    // The table compares text only; this shows that the name CANCEL also becomes nghttp2's numeric
    // code. std::get throws if the variant holds another kind of action, which would fail the test
    // as well.
    const auto goaway =
        FailureRule::parse(json::parse(R"({"action":{"end":"goaway","errorCode":"CANCEL"}})"));
    ASSERT_TRUE(goaway);
    EXPECT_EQ(std::get<EndAction>(goaway->action).errorCode, NGHTTP2_CANCEL);
}

TEST(FailureRuleParse, BadRulesAreRefusedNamingTheMember) {
    struct Case {
        // A std::string, unlike in the test above, because one rule is joined together at run
        // time: 63 times 'a' and then a 'g' has the right length but one character that is not
        // hexadecimal.
        std::string rule;
        const char* message;  // the start of the error
    };
    // Most cases break one thing in an otherwise good rule, so that the message can be tied to it.
    // Unknown members are refused at each level: in the rule, match, action, answer and delay. An
    // action with no kind and one with two kinds get the same message, and a reason must belong to
    // its status: Unregistered is accepted with 410 above but refused with 429 here.
    const Case cases[] = {
        {R"([])", "the rule must be an object"},
        {R"({"id":"r1","action":{"end":"close"}})", "id is given by pushd"},
        {R"({"action":{"end":"close"},"when":1})", "when is not a member"},
        {R"({"match":{}})", "action is required"},
        {R"({"match":[],"action":{"end":"close"}})", "match must be an object"},
        {R"({"match":{"token":"x"},"action":{"end":"close"}})", "match.token is not a member"},
        {R"({"match":{"deviceToken":"abc"},"action":{"end":"close"}})",
         "match.deviceToken must be 64 hexadecimal digits"},
        {R"({"match":{"deviceToken":")" + std::string(63, 'a') + R"(g"},"action":{"end":"close"}})",
         "match.deviceToken must be 64"},
        {R"({"match":{"topic":""},"action":{"end":"close"}})", "match.topic must be"},
        {R"({"match":{"pushType":"banner"},"action":{"end":"close"}})", "match.pushType must be"},
        {R"({"match":{"environment":"staging"},"action":{"end":"close"}})",
         "match.environment must be"},
        {R"({"match":{"probability":1.5},"action":{"end":"close"}})",
         "match.probability must be a number from 0 to 1"},
        {R"({"match":{"probability":"half"},"action":{"end":"close"}})", "match.probability"},
        {R"({"match":{"first":0},"action":{"end":"close"}})", "match.first must be"},
        {R"({"match":{"every":2.5},"action":{"end":"close"}})", "match.every must be"},
        {R"({"match":{"every":-1},"action":{"end":"close"}})", "match.every must be"},
        {R"({"action":[]})", "action must be an object"},
        {R"({"action":{}})", "action must hold exactly one"},
        {R"({"action":{"end":"close","delay":{"ms":1}}})", "action must hold exactly one"},
        {R"({"action":{"explode":true}})", "action.explode is not a member"},
        {R"({"action":{"answer":{"status":418,"reason":"Teapot"}}})",
         "action.answer.status must be one of 400, 403, 404, 405, 410, 413, 429, 500, 503"},
        {R"({"action":{"answer":{"reason":"TooManyRequests"}}})", "action.answer.status"},
        {R"({"action":{"answer":{"status":429,"reason":"Unregistered"}}})",
         "action.answer.reason must be a reason the provider API gives with 429: "
         "TooManyProviderTokenUpdates, TooManyRequests"},
        {R"({"action":{"answer":{"status":400,"reason":"BadPayload"}}})",
         "action.answer.reason"},  // pushd's own addition, not the real service's
        {R"({"action":{"answer":{"status":429}}})", "action.answer.reason"},
        {R"({"action":{"answer":{"status":429,"reason":"TooManyRequests","timestamp":1}}})",
         "action.answer.timestamp is not a member"},
        {R"({"action":{"delay":500}})", "action.delay must be an object"},
        {R"({"action":{"delay":{"ms":60001}}})", "action.delay.ms must be a whole number"},
        {R"({"action":{"delay":{"ms":-1}}})", "action.delay.ms"},
        {R"({"action":{"delay":{"ms":5,"maxMs":9}}})", "action.delay.ms cannot come with"},
        {R"({"action":{"delay":{"minMs":5}}})", "action.delay needs ms, or both"},
        {R"({"action":{"delay":{"minMs":900,"maxMs":100}}})",
         "action.delay.maxMs must not be less than minMs"},
        {R"({"action":{"delay":{"second":1}}})", "action.delay.second is not a member"},
        {R"({"action":{"end":"explode"}})", "action.end must be"},
        {R"({"action":{"end":"close","errorCode":"CANCEL"}})", "action.errorCode goes only with"},
        {R"({"action":{"end":"reset","errorCode":"OOPS"}})",
         "action.errorCode must be an HTTP/2 error code"},
        {R"({"action":{"answer":{"status":429,"reason":"TooManyRequests"},"errorCode":"CANCEL"}})",
         "action.errorCode goes only with end"},
    };
    for (const auto& [text, message] : cases) {
        // Every text here is well-formed JSON, since json::parse throws otherwise; the refusal has
        // to come from FailureRule::parse.
        const auto document = json::parse(text);
        const auto parsed = FailureRule::parse(document);
        ASSERT_FALSE(parsed) << text;
        // rfind with position 0 can match only at the very start, so this is a prefix test: it
        // gives 0 for a match and npos for anything else. Cases can therefore give just the
        // member's path where the rest of the wording doesn't matter.
        EXPECT_EQ(parsed.error().message.rfind(message, 0), 0U)
            << text << " gave: " << parsed.error().message;
    }
}

TEST(FailureRulesSet, AddListRemoveClearAndTheCap) {
    FailureRules rules(1);
    const auto first = rules.add(
        json::parse(R"({"match":{"deviceToken":")" + std::string(64, 'A') +
                    R"("},"action":{"answer":{"status":429,"reason":"TooManyRequests"}}})"));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, "r1");
    const auto second = rules.add(json::parse(R"({"action":{"end":"close"}})"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "r2");
    // A refused rule is not stored and uses up no id: two rules are listed next, and the id given
    // after the clear below is r3, not r4.
    EXPECT_FALSE(rules.add(json::parse(R"({"action":{}})")));

    const auto listed = rules.list();
    // Stops the test unless both entries exist, as the lines below index them.
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0]["id"], "r1");
    // The token as pushd compares it: lowercase.
    EXPECT_EQ(listed[0]["match"]["deviceToken"], kRuleToken);
    EXPECT_EQ(listed[0]["action"]["answer"]["status"], 429);
    // Compares the whole object, so it also shows that a rule added without match is listed with
    // an empty one. The order of members plays no part in the comparison.
    EXPECT_EQ(listed[1], json::parse(R"({"id":"r2","match":{},"action":{"end":"close"}})"));

    // The result tells whether a rule with that id was there: the second removal of r1 and the id
    // r9, never given, both yield false.
    EXPECT_TRUE(rules.remove("r1"));
    EXPECT_FALSE(rules.remove("r1"));
    EXPECT_FALSE(rules.remove("r9"));
    EXPECT_EQ(rules.list().size(), 1U);
    rules.clear();
    EXPECT_EQ(rules.size(), 0U);
    // Ids are never given twice, so that a record naming one stays unambiguous.
    EXPECT_EQ(*rules.add(json::parse(R"({"action":{"end":"close"}})")), "r3");

    // The rule r3 has to go first; with it still stored, the last add of the loop would already go
    // beyond the cap.
    rules.clear();
    for (std::size_t index = 0; index < FailureRules::kMaxRules; ++index) {
        ASSERT_TRUE(rules.add(json::parse(R"({"action":{"end":"close"}})")));
    }
    const auto beyond = rules.add(json::parse(R"({"action":{"end":"close"}})"));
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message, "at most 1000 rules are kept");
}

TEST(FailureRulesSet, AddAllTakesAnArrayOrNothingAndNamesTheBadIndex) {
    FailureRules rules;
    // The rule at index 0 is good and only the one at index 1 is bad, yet the size stays 0: addAll
    // stores either the whole array or nothing.
    const auto bad = rules.addAll(json::parse(
        R"([{"action":{"end":"close"}},{"match":{"probability":2},"action":{"end":"close"}}])"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message,
              "rule 1 (counted from 0): match.probability must be a number from 0 to 1");
    EXPECT_EQ(rules.size(), 0U);
    EXPECT_FALSE(rules.addAll(json::parse(R"({"action":{"end":"close"}})")));
    // This json::array_t constructor takes a count and a value, giving one rule more than the cap.
    // Each copy is valid by itself, so only their number can cause the refusal.
    EXPECT_FALSE(rules.addAll(
        json::array_t(FailureRules::kMaxRules + 1, json::parse(R"({"action":{"end":"close"}})"))));
    ASSERT_TRUE(
        rules.addAll(json::parse(R"([{"action":{"end":"close"}},{"action":{"end":"reset"}}])")));
    // The second rule being r2 shows that the three refused calls above used up no ids.
    EXPECT_EQ(rules.list()[1]["id"], "r2");
}

TEST(FailureRulesDecide, FiltersSelectAndTheFirstMatchingRuleWins) {
    FailureRules rules;
    // The rules get r1 to r5 in the order written, which is what the cases below refer to. The raw
    // string is closed and reopened around kOtherRuleToken to place the token inside the JSON
    // text.
    ASSERT_TRUE(rules.addAll(json::parse(R"([
        {"match":{"topic":"dev.corvane.Corvane.voip"},"action":{"end":"reset"}},
        {"match":{"deviceToken":")" + kOtherRuleToken +
                                         R"("},"action":{"end":"close"}},
        {"match":{"pushType":"background"},"action":{"delay":{"ms":7}}},
        {"match":{"environment":"production"},"action":{"end":"goaway"}},
        {"match":{"topic":"dev.corvane.Corvane"},
         "action":{"answer":{"status":429,"reason":"TooManyRequests"}}}
    ])")));
    struct Case {
        PushFacts push;
        std::optional<std::string> rule;
    };
    const Case cases[] = {
        {PushFacts{kRuleToken, "dev.corvane.Corvane.voip", "voip"}, "r1"},
        {alertFacts("dev.corvane.Corvane.voip", kOtherRuleToken), "r1"},  // earlier rule first
        {alertFacts("dev.corvane.Other", kOtherRuleToken), "r2"},
        {PushFacts{kRuleToken, "dev.corvane.Other", "background"}, "r3"},
        {alertFacts("dev.corvane.Corvane"), "r5"},  // every push is a development one
        {alertFacts("dev.corvane.Other"), std::nullopt},
    };
    // One rule set can serve all the cases because none of its rules has first, every or
    // probability, so an earlier decision cannot change a later one.
    for (const auto& [push, rule] : cases) {
        const auto decision = rules.decide(push);
        // Turns the decision into an optional id, so that "no rule acted" can be compared like any
        // other result: an empty optional equals only another empty one.
        EXPECT_EQ(decision ? std::optional(decision->ruleId) : std::nullopt, rule)
            << push.topic << " " << push.pushType;
    }
    const auto delayed = rules.decide(PushFacts{kRuleToken, "dev.corvane.Other", "background"});
    ASSERT_TRUE(delayed);
    EXPECT_EQ(delayed->delay, std::chrono::milliseconds(7));
    const auto answered = rules.decide(alertFacts());
    ASSERT_TRUE(answered);
    EXPECT_EQ(std::get<AnswerAction>(answered->action).reason, "TooManyRequests");
}

// Which of `pushes` alert pushes the rule `match` acts on (numbered from 1).
std::vector<int> pushesActedOn(const std::string& match, int pushes, std::uint64_t seed = 7) {
    // A new set for each call starts the push count and the random draws afresh, so results depend
    // only on the arguments.
    FailureRules rules(seed);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one. The check matters: a refused rule would act on nothing, and the callers that
    // expect an empty result would pass for the wrong reason.
    EXPECT_TRUE(rules.add(json::parse(R"({"match":)" + match + R"(,"action":{"end":"close"}})")));
    std::vector<int> acted;
    for (int index = 1; index <= pushes; ++index) {
        if (rules.decide(alertFacts())) {
            acted.push_back(index);
        }
    }
    return acted;
}

TEST(FailureRulesDecide, FirstEveryAndProbabilityCountTheSelectedPushes) {
    EXPECT_EQ(pushesActedOn(R"({"first":2})", 5), (std::vector<int>{1, 2}));
    EXPECT_EQ(pushesActedOn(R"({"every":3})", 10), (std::vector<int>{3, 6, 9}));
    // Here first limits the pushes counted, not the times the rule acts: among pushes 1 to 5,
    // every second one is 2 and 4. If it counted actions, 6, 8 and 10 would be there too.
    EXPECT_EQ(pushesActedOn(R"({"every":2,"first":5})", 10), (std::vector<int>{2, 4}));
    EXPECT_EQ(pushesActedOn(R"({"probability":1})", 3), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(pushesActedOn(R"({"probability":0})", 50).empty());
    // Pushes the filters do not select are not counted.
    EXPECT_TRUE(pushesActedOn(R"({"topic":"dev.corvane.Other","first":1})", 3).empty());

    // A probability acts on about its share, the same pushes for the same seed.
    const auto half = pushesActedOn(R"({"probability":0.5})", 400);
    // The expected share is 200 of 400, and for independent draws the standard deviation is 10, so
    // the bounds are very wide. The fixed seed also keeps the outcome from varying between runs.
    EXPECT_GT(half.size(), 120U);
    EXPECT_LT(half.size(), 280U);
    EXPECT_EQ(pushesActedOn(R"({"probability":0.5})", 400), half);
    EXPECT_NE(pushesActedOn(R"({"probability":0.5})", 400, 8), half);
}

TEST(FailureRulesDecide, PushesAnEarlierRuleTookAreNotCountedByLaterOnes) {
    FailureRules rules;
    ASSERT_TRUE(rules.addAll(json::parse(R"([
        {"match":{"every":2},"action":{"end":"reset"}},
        {"match":{"first":2},"action":{"end":"close"}}
    ])")));
    std::vector<std::optional<std::string>> decided;
    for (int index = 0; index < 5; ++index) {
        const auto decision = rules.decide(alertFacts());
        decided.push_back(decision ? std::optional(decision->ruleId) : std::nullopt);
    }
    // Push 1 is the first r1 counts, so it passes to r2. Push 2 is taken by r1 and never reaches
    // r2, which makes push 3 only the second for r2, still within its first two. Push 4 goes to r1
    // again, and push 5 is the third for r2, so no rule acts. Had r2 counted push 2, push 3 would
    // have been left alone.
    EXPECT_EQ(decided,
              (std::vector<std::optional<std::string>>{"r2", "r1", "r2", "r1", std::nullopt}));
}

TEST(FailureRulesDecide, ARangedDelayIsDrawnWithinItsBoundsReproducibly) {
    const auto draw = [](std::uint64_t seed) {
        FailureRules rules(seed);
        EXPECT_TRUE(rules.add(json::parse(R"({"action":{"delay":{"minMs":100,"maxMs":900}}})")));
        std::vector<std::chrono::milliseconds> delays;
        for (int index = 0; index < 200; ++index) {
            // The decision is read without a check because the rule has no match and so acts on
            // every push.
            delays.push_back(rules.decide(alertFacts())->delay);
        }
        return delays;
    };
    const auto delays = draw(3);
    for (const auto delay : delays) {
        // Both bounds belong to the range: 100 ms and 900 ms are themselves allowed.
        EXPECT_GE(delay, std::chrono::milliseconds(100));
        EXPECT_LE(delay, std::chrono::milliseconds(900));
    }
    // Differing extremes rule out a constant delay, such as minMs every time, which would pass the
    // bounds check above.
    EXPECT_NE(*std::min_element(delays.begin(), delays.end()),
              *std::max_element(delays.begin(), delays.end()));
    // The same seed must give the same 200 delays in the same order, not merely the same spread.
    EXPECT_EQ(draw(3), delays);
}

}  // namespace
}  // namespace corvane::pushd
