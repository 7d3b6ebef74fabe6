#include <gtest/gtest.h>

#include <string>

#include "payload/PushCheck.h"

namespace corvane::payload {
namespace {

constexpr std::string_view kTopic = "dev.corvane.Corvane";

struct Case {
    std::string name;
    std::string text;
    PushHeaders headers;
    // Empty when the push is accepted.
    std::string refusal;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

class PushCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(PushCheckTest, AcceptsWhatTheProviderApiTakesAndSaysWhyNot) {
    const auto& c = GetParam();
    const auto checked = checkPush(c.text, kTopic, c.headers);
    if (c.refusal.empty()) {
        ASSERT_TRUE(checked) << checked.error().message;
        EXPECT_EQ(checked->json, checkPayload(c.text, kTopic)->json);
    } else {
        ASSERT_FALSE(checked) << checked->json;
        EXPECT_EQ(checked.error().message, c.refusal);
    }
}

const PushHeaders kAlert{};
const PushHeaders kBackground{.pushType = "background", .priority = 5, .collapseId = ""};

INSTANTIATE_TEST_SUITE_P(
    Pushes, PushCheckTest,
    ::testing::Values(
        Case{"Alert", R"({"aps":{"alert":"Hi"}})", kAlert, ""},
        Case{"AlertWithTitleOnly", R"({"aps":{"alert":{"title":"Hi","body":""}}})", kAlert, ""},
        Case{"LocalizedAlert", R"({"aps":{"alert":{"loc-key":"K"}}})", kAlert, ""},
        Case{"BadgeOnly", R"({"aps":{"badge":2}})", kAlert, ""},
        Case{"Background", R"({"aps":{"content-available":1}})", kBackground, ""},
        Case{"BackgroundAtPriorityOne",
             R"({"aps":{"content-available":1}})",
             {.pushType = "background", .priority = 1, .collapseId = ""},
             ""},
        Case{"CollapseIdAtTheLimit",
             R"({"aps":{"alert":"Hi"}})",
             {.pushType = "alert", .priority = 10, .collapseId = std::string(64, 'c')},
             ""},
        Case{"PayloadRuleComesFirst", R"({"aps":{"badge":"3"}})", kBackground,
             R"("aps" member "badge" must be a whole number, 0 or more; it is a string)"},
        Case{"EmptyAlertText", R"({"aps":{"alert":""}})", kAlert,
             "the alert is empty: give it a title or a body"},
        Case{"EmptyAlertObject", R"({"aps":{"alert":{"title":"","launch-image":"x"}}})", kAlert,
             "the alert is empty: give it a title or a body"},
        Case{"BackgroundAtPriorityTen",
             R"({"aps":{"content-available":1}})",
             {.pushType = "background", .priority = 10, .collapseId = ""},
             "a background push must have priority 5 or 1, not 10"},
        Case{"BackgroundWithoutContentAvailable", R"({"aps":{"badge":1}})", kBackground,
             R"(a background push needs "content-available": 1 in "aps")"},
        Case{"UnknownPushType",
             R"({"aps":{"alert":"Hi"}})",
             {.pushType = "voip", .priority = 10, .collapseId = ""},
             R"(the push type must be "alert" or "background")"},
        Case{"UnknownPriority",
             R"({"aps":{"alert":"Hi"}})",
             {.pushType = "alert", .priority = 7, .collapseId = ""},
             "the priority must be 1, 5 or 10"},
        Case{"CollapseIdTooLong",
             R"({"aps":{"alert":"Hi"}})",
             {.pushType = "alert", .priority = 10, .collapseId = std::string(65, 'c')},
             "the collapse id is 65 bytes; at most 64 are allowed"}),
    caseName);

}  // namespace
}  // namespace corvane::payload
