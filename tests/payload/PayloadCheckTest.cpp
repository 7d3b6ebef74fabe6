/*
 * Runs checkPayload over a table of payload texts and compares either the compact JSON it returns
 * or the exact refusal message. One parameterised test body serves the whole table: a row with an
 * empty refusal must be accepted and yield its sent text, and a row with a refusal must fail with
 * those words. The messages are compared in full, so rewording one in the checker means changing
 * its row here.
 */
#include <gtest/gtest.h>

#include <string>

#include "payload/PayloadCheck.h"

namespace corvane::payload {
namespace {

// The rows spell this topic out again, both as a target bundle and inside a refusal message, so a
// change here has to be made there too.
constexpr std::string_view kTopic = "dev.corvane.Corvane";

// An alert payload of exactly `bytes` bytes once compact.
std::string alertOfSize(std::size_t bytes) {
    // The frame is 20 bytes, so a payload of 4096 bytes gets 4076 x's. A size under 20 must not be
    // asked for: the unsigned subtraction would wrap round.
    const std::string frame = R"({"aps":{"alert":""}})";
    return R"({"aps":{"alert":")" + std::string(bytes - frame.size(), 'x') + R"("}})";
}

struct Case {
    std::string name;
    std::string text;
    // What is sent when accepted, or the refusal's message.
    std::string sent;
    // Empty means accepted, and this alone picks the branch in the test. A refused row therefore
    // needs its message, and its sent text is not looked at.
    std::string refusal;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the whole
// row, whose text can run past 4096 bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The name becomes part of the test's name, so GoogleTest needs it to be unique in the table and
// made of letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

class PayloadCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(PayloadCheckTest, AcceptsWhatTheProviderApiTakesAndSaysWhyNot) {
    const auto& c = GetParam();
    const auto checked = checkPayload(c.text, kTopic);
    if (c.refusal.empty()) {
        // ASSERT leaves the test here on a refusal, before the next line reads a value that would
        // not exist. The message is streamed only on failure, when there is an error to read.
        ASSERT_TRUE(checked) << checked.error().message;
        EXPECT_EQ(checked->json, c.sent);
    } else {
        ASSERT_FALSE(checked) << checked->json;
        EXPECT_EQ(checked.error().message, c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadCheckTest,
    ::testing::Values(
        Case{"AlertMadeCompactInFileOrder",
             "{\n  \"aps\": {\"sound\": \"default\", \"alert\": {\"title\": \"Hi\"}},\n"
             "  \"extra\": [1, 2]\n}\n",
             R"({"aps":{"sound":"default","alert":{"title":"Hi"}},"extra":[1,2]})", ""},
        Case{"TargetOfThisTopicIsLeftOut",
             R"({"Simulator Target Bundle":"dev.corvane.Corvane","aps":{"badge":3}})",
             R"({"aps":{"badge":3}})", ""},
        Case{"TargetOfAnotherTopic",
             R"({"Simulator Target Bundle":"com.example.Other","aps":{"badge":3}})", "",
             "the payload is for com.example.Other, not for dev.corvane.Corvane"},
        Case{"TargetNotAString", R"({"Simulator Target Bundle":1,"aps":{}})", "",
             R"("Simulator Target Bundle" must be a string)"},
        Case{"Background", R"({"aps":{"content-available":1},"n":7})",
             R"({"aps":{"content-available":1},"n":7})", ""},
        Case{"EveryKnownMemberRight",
             R"({"aps":{"alert":{"title":"T","subtitle":"S","body":"B","loc-key":"K",)"
             R"("loc-args":["a"]},"badge":0,"sound":{"name":"n","critical":1,"volume":0.5},)"
             R"("thread-id":"t","category":"c","mutable-content":1,)"
             R"("interruption-level":"time-sensitive","relevance-score":1,"x-unknown":[]}})",
             R"({"aps":{"alert":{"title":"T","subtitle":"S","body":"B","loc-key":"K",)"
             R"("loc-args":["a"]},"badge":0,"sound":{"name":"n","critical":1,"volume":0.5},)"
             R"("thread-id":"t","category":"c","mutable-content":1,)"
             R"("interruption-level":"time-sensitive","relevance-score":1,"x-unknown":[]}})",
             ""},
        Case{"Empty", " \n", "", "the payload is empty"},
        Case{"NotJson", "{\n  \"aps\": {\n    \"alert\": hello\n  }\n}", "",
             "not JSON: unexpected text at line 3, column 14"},
        Case{"CutShort", "{\"aps\": {", "",
             "not JSON: the text ends before the JSON does (line 1, column 10)"},
        Case{"NotAnObject", "[1]", "", "the payload must be a JSON object; it is an array"},
        Case{"NoAps", R"({"alert":"Hi"})", "", R"(the payload has no "aps" object)"},
        Case{"ApsNotAnObject", R"({"aps":"Hi"})", "", R"("aps" must be an object; it is a string)"},
        Case{"BadgeAString", R"({"aps":{"badge":"3"}})", "",
             R"("aps" member "badge" must be a whole number, 0 or more; it is a string)"},
        Case{"BadgeNegative", R"({"aps":{"badge":-1}})", "",
             R"("aps" member "badge" must be a whole number, 0 or more; it is a negative number)"},
        Case{
            "BadgeFractional", R"({"aps":{"badge":1.5}})", "",
            R"("aps" member "badge" must be a whole number, 0 or more; it is a fractional number)"},
        Case{"AlertANumber", R"({"aps":{"alert":5}})", "",
             R"("aps" member "alert" must be a string or an object; it is a number)"},
        Case{"AlertTitleNotAString", R"({"aps":{"alert":{"title":["T"]}}})", "",
             R"("alert" member "title" must be a string; it is an array)"},
        Case{"ContentAvailableNotOne", R"({"aps":{"content-available":true}})", "",
             R"("aps" member "content-available" must be the number 1; it is true or false)"},
        Case{"UnknownInterruptionLevel", R"({"aps":{"interruption-level":"loud"}})", "",
             R"("aps" member "interruption-level" must be one of "passive", "active", )"
             R"("time-sensitive", "critical"; it is a string)"},
        Case{"SoundVolumeOverOne", R"({"aps":{"sound":{"volume":2}}})", "",
             R"("aps" member "sound" must be a string, or an object with "name", "critical" )"
             R"((0 or 1) and "volume" (0 to 1); it is an object)"},
        Case{"AtTheLimit", alertOfSize(kMaxPayloadBytes), alertOfSize(kMaxPayloadBytes), ""},
        Case{"OverTheLimit", alertOfSize(kMaxPayloadBytes + 1), "",
             "the payload is 4097 bytes without spaces; at most 4096 are allowed"},
        Case{"SpacesDoNotCount",
             "{ \"aps\" : { \"alert\" : \"" + std::string(4070, 'x') + "\" } }" +
                 std::string(100, ' '),
             R"({"aps":{"alert":")" + std::string(4070, 'x') + R"("}})", ""}),
    caseName);

}  // namespace
}  // namespace corvane::payload
