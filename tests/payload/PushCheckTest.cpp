#include <gtest/gtest.h>

#include <string>

#include "payload/PushCheck.h"

namespace corvane::payload {
namespace {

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

std::string pushCaseName(const ::testing::TestParamInfo<PushCase>& info) {
    return info.param.name;
}

class PushCheckTest : public ::testing::TestWithParam<PushCase> {};

TEST_P(PushCheckTest, AcceptsWhatTheProviderApiTakesAndSaysWhyNot) {
    const auto& c = GetParam();
    const auto checked = checkPush(c.text, kAppTopic, c.headers);
    if (c.refusal.empty()) {
        ASSERT_TRUE(checked) << checked.error().message;
        EXPECT_EQ(checked->json, checkPayload(c.text, kAppTopic)->json);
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
                 "the collapse id is 65 bytes; at most 64 are allowed"}),
    pushCaseName);

}  // namespace
}  // namespace corvane::payload
