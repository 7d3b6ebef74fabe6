/*
 * Runs texts as the page would send them through parsePageMessage and composerCheckAnswer, and
 * compares the result with the expected answer. Each Case pairs one text with its answer, or with
 * nothing where the text is no check. answerTo joins the two steps, and the parameterized test
 * calls it once per Case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "phone/ComposerCheck.h"
#include "phone/PageMessages.h"

namespace corvane {
namespace {

constexpr std::string_view kTopic = "dev.corvane.Corvane";

struct Case {
    std::string name;
    std::string message;
    // The answer as JSON text, or nothing.
    std::optional<std::string> answer;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failures then show the short name.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The name becomes part of the test's name, so it must be unique in the suite and hold no spaces
// or punctuation.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// What corvane answers the page's text, as it answers it: the check's answer, the answer to a
// check whose members are wrong, or none for a text that is no check.
std::optional<std::string> answerTo(std::string_view text) {
    // A failed parse can still need an answer: the error tells whether the text was a check with
    // wrong members, as in "NoPayload", or something else, as in "NotJson".
    const auto message = parsePageMessage(text);
    if (!message) {
        return message.error().answer == PageAnswer::checked
                   ? std::optional(toText(composerCheckAnswer(message.error())))
                   : std::nullopt;
    }
    const auto* check = std::get_if<CheckMessage>(&*message);
    return check != nullptr ? std::optional(toText(composerCheckAnswer(*check, kTopic)))
                            : std::nullopt;
}

class ComposerCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(ComposerCheckTest, AnswersChecksAlone) {
    const auto& c = GetParam();
    const auto answer = answerTo(c.message);
    // Must be an ASSERT: it stops the test before *c.answer is read from an empty optional.
    ASSERT_EQ(answer.has_value(), c.answer.has_value()) << answer.value_or("(none)");
    if (answer) {
        // Parsed before comparing, so spacing and the order of members do not matter.
        EXPECT_EQ(nlohmann::json::parse(*answer), nlohmann::json::parse(*c.answer));
    }
}

// "Accepted" expects 22 bytes, the length of the compact {"aps":{"alert":"Hi"}}, although the
// payload as typed has 26. An id that is not a number comes back as null.
INSTANTIATE_TEST_SUITE_P(
    Messages, ComposerCheckTest,
    ::testing::Values(
        Case{"OtherType", R"({"type":"tap","id":"send"})", std::nullopt},
        Case{"NotJson", "{", std::nullopt},
        Case{"Accepted", R"({"type":"check","id":7,"payload":"{ \"aps\": {\"alert\": \"Hi\"} }"})",
             R"({"type":"checked","id":7,"ok":true,"bytes":22})"},
        Case{"HeadersCount",
             R"({"type":"check","id":8,"payload":"{\"aps\":{\"content-available\":1}}",)"
             R"("pushType":"background","priority":10,"collapseId":""})",
             R"({"type":"checked","id":8,"ok":false,)"
             R"("problem":"a background push must have priority 5 or 1, not 10"})"},
        Case{
            "ForAnotherTopic",
            R"({"type":"check","id":9,"payload":"{\"Simulator Target Bundle\":\"x.y\",\"aps\":{}}"})",
            R"({"type":"checked","id":9,"ok":false,)"
            R"("problem":"the payload is for x.y, not for dev.corvane.Corvane"})"},
        Case{"IdNotANumberIsNotEchoed", R"({"type":"check","id":"<b>","payload":"[]"})",
             R"({"type":"checked","id":null,"ok":false,)"
             R"("problem":"the payload must be a JSON object; it is an array"})"},
        Case{"NoPayload", R"({"type":"check","id":1})",
             R"({"type":"checked","id":1,"ok":false,)"
             R"("problem":"a \"check\" message needs \"payload\" as text"})"}),
    caseName);

}  // namespace
}  // namespace corvane
