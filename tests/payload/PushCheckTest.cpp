/*
 * Tests two checks made before a push is sent: checkPush, which judges a payload together with its
 * headers, and checkHeaderValue, which judges a single header's text. Each has its own row type,
 * fixture and table, and in both an empty refusal means the row must be accepted. The checkPush
 * table covers the rules that tie payload and headers together, such as what a background push
 * needs, and the other table covers which bytes a header may hold and which position is reported
 * for a bad one.
 */
#include <gtest/gtest.h>

#include <string>

#include "payload/PushCheck.h"

namespace corvane::payload {
namespace {

// No row below names a target bundle, so the topic is only handed on and does not decide a result.
constexpr std::string_view kAppTopic = "dev.corvane.Corvane";

struct PushCase {
    std::string name;
    std::string text;
    PushHeaders headers;
    // Empty when the push is accepted.
    std::string refusal;
};

void PrintTo(const PushCase& c, std::ostream* out) {
    *out << c.name;
}

// GoogleTest builds the test's name from this, so a row's name must be unique in its table and
// hold no spaces or punctuation.
std::string pushCaseName(const ::testing::TestParamInfo<PushCase>& info) {
    return info.param.name;
}

class PushCheckTest : public ::testing::TestWithParam<PushCase> {};

TEST_P(PushCheckTest, AcceptsWhatTheProviderApiTakesAndSaysWhyNot) {
    const auto& c = GetParam();
    const auto checked = checkPush(c.text, kAppTopic, c.headers);
    if (c.refusal.empty()) {
        ASSERT_TRUE(checked) << checked.error().message;
        // The expected JSON comes from checkPayload itself: adding headers must not change what is
        // sent. The exact compact form is pinned down by the tests of checkPayload.
        EXPECT_EQ(checked->json, checkPayload(c.text, kAppTopic)->json);
    } else {
        ASSERT_FALSE(checked) << checked->json;
        EXPECT_EQ(checked.error().message, c.refusal);
    }
}

// The default headers must suit an alert push. BadgeOnly passes with them although it has no
// content-available, which a background push would be refused for.
const PushHeaders kAlert{};
// Priority 5 is one of the two a background push may have; the rows for 1 and 10 write their
// headers out in full.
const PushHeaders kBackground{.pushType = "background", .priority = 5, .collapseId = ""};

// PayloadRuleComesFirst breaks two rules, a badge that is a string and a background push without
// content-available, and expects the payload's message, which fixes the order of the checks. An
// alert needs one text that is not empty: a title with an empty body passes, and so does a loc-key
// alone, but a launch-image does not count. A push with no alert at all, only a badge, is
// accepted. The collapse id is measured in bytes, with 64 accepted and 65 refused.
INSTANTIATE_TEST_SUITE_P(
    Pushes, PushCheckTest,
    ::testing::Values(
        PushCase{"Alert", R"({"aps":{"alert":"Hi"}})", kAlert, ""},
        PushCase{"AlertWithTitleOnly", R"({"aps":{"alert":{"title":"Hi","body":""}}})", kAlert, ""},
        PushCase{"LocalizedAlert", R"({"aps":{"alert":{"loc-key":"K"}}})", kAlert, ""},
        PushCase{"BadgeOnly", R"({"aps":{"badge":2}})", kAlert, ""},
        PushCase{"Background", R"({"aps":{"content-available":1}})", kBackground, ""},
        PushCase{"BackgroundAtPriorityOne",
                 R"({"aps":{"content-available":1}})",
                 {.pushType = "background", .priority = 1, .collapseId = ""},
                 ""},
        PushCase{"CollapseIdAtTheLimit",
                 R"({"aps":{"alert":"Hi"}})",
                 {.pushType = "alert", .priority = 10, .collapseId = std::string(64, 'c')},
                 ""},
        PushCase{"PayloadRuleComesFirst", R"({"aps":{"badge":"3"}})", kBackground,
                 R"("aps" member "badge" must be a whole number, 0 or more; it is a string)"},
        PushCase{"EmptyAlertText", R"({"aps":{"alert":""}})", kAlert,
                 "the alert is empty: give it a title or a body"},
        PushCase{"EmptyAlertObject", R"({"aps":{"alert":{"title":"","launch-image":"x"}}})", kAlert,
                 "the alert is empty: give it a title or a body"},
        PushCase{"BackgroundAtPriorityTen",
                 R"({"aps":{"content-available":1}})",
                 {.pushType = "background", .priority = 10, .collapseId = ""},
                 "a background push must have priority 5 or 1, not 10"},
        PushCase{"BackgroundWithoutContentAvailable", R"({"aps":{"badge":1}})", kBackground,
                 R"(a background push needs "content-available": 1 in "aps")"},
        PushCase{"UnknownPushType",
                 R"({"aps":{"alert":"Hi"}})",
                 {.pushType = "voip", .priority = 10, .collapseId = ""},
                 R"(the push type must be "alert" or "background")"},
        PushCase{"UnknownPriority",
                 R"({"aps":{"alert":"Hi"}})",
                 {.pushType = "alert", .priority = 7, .collapseId = ""},
                 "the priority must be 1, 5 or 10"},
        PushCase{"CollapseIdTooLong",
                 R"({"aps":{"alert":"Hi"}})",
                 {.pushType = "alert", .priority = 10, .collapseId = std::string(65, 'c')},
                 "the collapse id is 65 bytes; at most 64 are allowed"},
        PushCase{
            "CollapseIdThatWouldSplitIntoAnotherHeader",
            R"({"aps":{"alert":"Hi"}})",
            {.pushType = "alert", .priority = 10, .collapseId = "a\r\napns-topic: com.evil.Other"},
            "the collapse id (apns-collapse-id) must not hold control characters such as "
            "a line break; byte 2 is one"}),
    pushCaseName);

struct HeaderValueCase {
    std::string name;
    PushHeader header;
    // Held as a std::string so that it can contain a NUL. Such a row must give the length, as in
    // std::string("ab\0c", 4), or the text would end after "ab".
    std::string value;
    // Empty when the value may go on the wire as it is.
    std::string refusal;
};

void PrintTo(const HeaderValueCase& c, std::ostream* out) {
    *out << c.name;
}

std::string headerValueCaseName(const ::testing::TestParamInfo<HeaderValueCase>& info) {
    return info.param.name;
}

class HeaderValueTest : public ::testing::TestWithParam<HeaderValueCase> {};

TEST_P(HeaderValueTest, GoesOnTheWireAsOneHeaderOfItsFormOrSaysWhyNot) {
    const auto& c = GetParam();
    const auto checked = checkHeaderValue(c.header, c.value);
    if (c.refusal.empty()) {
        // EXPECT is enough here because nothing is read from the result afterwards. The refusal
        // branch needs ASSERT, since error() may only be read when there is an error.
        EXPECT_TRUE(checked) << checked.error().message;
    } else {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, c.refusal);
    }
}

// Starts with the carriage return, so the byte reported is one past the text put before it: 2
// after "a", 3 after "10", and 20 after the 19 bytes of "dev.corvane.Corvane".
const std::string kSplitsIntoATopic = "\r\napns-topic: com.evil.Other";

// Positions are bytes counted from 1: "score\x7f" fails at byte 6, and the accented letter that
// ends the topic fails at byte 19, where its encoding starts. The control character rule is
// reported ahead of the printable ASCII rule, as the topic with a line break breaks both and gets
// the first message. Collapse ids are looser than topics, push types and push ids: they may hold
// inner spaces and text outside ASCII such as the dash in the first row, but no space at either
// end. The .voip topic passes because only its form is judged here, with no app topic to compare
// it to.
INSTANTIATE_TEST_SUITE_P(
    Values, HeaderValueTest,
    ::testing::Values(
        HeaderValueCase{"CollapseIdOfAnyPrintableText", PushHeader::collapseId,
                        "Home 2 \u2013 0 Away", ""},
        HeaderValueCase{"CollapseIdWithALineBreak", PushHeader::collapseId, "a" + kSplitsIntoATopic,
                        "the collapse id (apns-collapse-id) must not hold control characters "
                        "such as a line break; byte 2 is one"},
        HeaderValueCase{"CollapseIdWithANul", PushHeader::collapseId, std::string("ab\0c", 4),
                        "the collapse id (apns-collapse-id) must not hold control characters "
                        "such as a line break; byte 3 is one"},
        HeaderValueCase{"CollapseIdWithADelete", PushHeader::collapseId, "score\x7f",
                        "the collapse id (apns-collapse-id) must not hold control characters "
                        "such as a line break; byte 6 is one"},
        HeaderValueCase{"CollapseIdBeginningWithASpace", PushHeader::collapseId, " score",
                        "the collapse id (apns-collapse-id) must not begin or end with a space, "
                        "which the request would drop"},
        HeaderValueCase{"CollapseIdEndingWithASpace", PushHeader::collapseId, "score ",
                        "the collapse id (apns-collapse-id) must not begin or end with a space, "
                        "which the request would drop"},
        HeaderValueCase{"TopicOfAnAppExtension", PushHeader::topic, "dev.corvane.Corvane.voip", ""},
        HeaderValueCase{"TopicWithALineBreak", PushHeader::topic,
                        "dev.corvane.Corvane" + kSplitsIntoATopic,
                        "the topic (apns-topic) must not hold control characters such as a line "
                        "break; byte 20 is one"},
        HeaderValueCase{"TopicOutsideAscii", PushHeader::topic, "dev.corvane.Corvan\u00e9",
                        "the topic (apns-topic) must be printable ASCII without spaces; byte 19 "
                        "is not"},
        HeaderValueCase{"PushTypeWithASpace", PushHeader::pushType, "alert x",
                        "the push type (apns-push-type) must be printable ASCII without spaces; "
                        "byte 6 is not"},
        HeaderValueCase{"PriorityWithALineBreak", PushHeader::priority, "10" + kSplitsIntoATopic,
                        "the priority (apns-priority) must not hold control characters such as a "
                        "line break; byte 3 is one"},
        HeaderValueCase{"Expiration", PushHeader::expiration, "4102444800", ""},
        HeaderValueCase{"ExpirationWithATab", PushHeader::expiration, "0\t",
                        "the expiration (apns-expiration) must not hold control characters such "
                        "as a line break; byte 2 is one"},
        HeaderValueCase{"PushId", PushHeader::apnsId, "5e3b0f0a-7b3c-4d2e-9f10-0123456789ab", ""},
        HeaderValueCase{"PushIdOutsideAscii", PushHeader::apnsId, "5e3b\xff",
                        "the push's id (apns-id) must be printable ASCII without spaces; byte 5 "
                        "is not"}),
    headerValueCaseName);

}  // namespace
}  // namespace corvane::payload
