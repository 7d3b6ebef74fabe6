/*
 * Checks what the composer would hand to the provider API for a page message, and what the page is
 * told afterwards. requestOf parses a text and turns a send or a dropped file into a request,
 * which holds either a push or the problem that stops it; the parameterized test compares both
 * with a SendCase. A separate test covers the way back, from a SendOutcome to the JSON of a
 * SentMessage. Nothing is sent over a network here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "phone/ComposerSend.h"
#include "phone/HostMessages.h"
#include "phone/PageMessages.h"

namespace corvane {
namespace {

constexpr std::string_view kAppTopic = "dev.corvane.Corvane";

// The defaults carry meaning, since cases name only the fields they care about: an omitted push
// expects that nothing is sent, and an omitted problem expects an empty one.
struct SendCase {
    std::string name{};
    std::string message{};
    // What is sent, or the problem that keeps it from being sent; neither for another message.
    std::optional<ComposerPush> push{};
    std::string problem{};
    // True unless a case says otherwise; with false, push and problem are not looked at.
    bool isSend = true;
};

void PrintTo(const SendCase& c, std::ostream* out) {
    *out << c.name;
}

// Used as the last part of the test's name, so names must be unique and made of letters, digits or
// underscores.
std::string sendCaseName(const ::testing::TestParamInfo<SendCase>& info) {
    return info.param.name;
}

// The request of the page's text, as corvane's sender takes it: a send or a file checked, a
// request whose members are wrong, or none for a text that is no send.
std::optional<ComposerSendRequest> requestOf(std::string_view text) {
    const auto message = parsePageMessage(text);
    if (!message) {
        // Only an error marked as belonging to a send gives a request, which then carries the
        // problem. Broken JSON such as "{" gives none, because it cannot be told to be a send.
        return message.error().answer == PageAnswer::sent
                   ? std::optional(composerSendRequest(message.error()))
                   : std::nullopt;
    }
    // Typed sends and dropped files take different overloads but the same topic, so a payload that
    // names another app is refused in both.
    if (const auto* send = std::get_if<SendMessage>(&*message)) {
        return composerSendRequest(*send, kAppTopic);
    }
    if (const auto* file = std::get_if<SendFileMessage>(&*message)) {
        return composerSendRequest(*file, kAppTopic);
    }
    return std::nullopt;
}

class ComposerSendTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(ComposerSendTest, SendsOnlyWhatTheProviderApiTakes) {
    const auto& c = GetParam();
    const auto request = requestOf(c.message);
    // Stops the test on a mismatch; after it, a missing request means that the case expected none.
    ASSERT_EQ(request.has_value(), c.isSend);
    if (!request) {
        return;
    }
    // Both members are compared in every case, so a refused request that still held a push would
    // fail, as would an accepted one with a problem.
    EXPECT_EQ(request->push, c.push);
    EXPECT_EQ(request->problem, c.problem);
}

// Payloads are expected in compact form, and headers that the message leaves out keep
// ComposerPush's defaults. For files, the "Simulator Target Bundle" member is dropped once it
// matches the topic, the ending may be in capitals (Hello.APNS), and a payload with only
// content-available becomes a background push of priority 5. In "FileNotJson" the text {"aps" has
// 6 characters, so it ends at column 7, one past the last.
INSTANTIATE_TEST_SUITE_P(
    Messages, ComposerSendTest,
    ::testing::Values(
        SendCase{.name = "OtherType",
                 .message = R"({"type":"check","id":1,"payload":"{}"})",
                 .isSend = false},
        SendCase{.name = "NotJson", .message = "{", .isSend = false},
        SendCase{.name = "ComposerPushMadeCompact",
                 .message = R"({"type":"send","id":3,"payload":"{ \"aps\": {\"alert\": \"Hi\"} }",)"
                            R"("pushType":"alert","priority":5,"collapseId":"score",)"
                            R"("expiration":"1766000000"})",
                 .push = ComposerPush{.payload = R"({"aps":{"alert":"Hi"}})",
                                      .pushType = "alert",
                                      .priority = 5,
                                      .collapseId = "score",
                                      .expiration = "1766000000"}},
        SendCase{.name = "HeadersDefault",
                 .message = R"({"type":"send","id":3,"payload":"{\"aps\":{\"badge\":2}}"})",
                 .push = ComposerPush{.payload = R"({"aps":{"badge":2}})"}},
        SendCase{
            .name = "LocalRulesKeepItUnsent",
            .message = R"({"type":"send","id":4,"payload":"{\"aps\":{\"content-available\":1}}",)"
                       R"("pushType":"background","priority":10})",
            .problem = "a background push must have priority 5 or 1, not 10"},
        SendCase{.name = "ExpirationNotSeconds",
                 .message = R"({"type":"send","payload":"{\"aps\":{}}","expiration":"-5"})",
                 .problem = "the expiration must be UNIX seconds (a whole number), or none"},
        SendCase{.name = "NoPayload",
                 .message = R"({"type":"send","id":5})",
                 .problem = "a \"send\" message needs \"payload\" as text"},
        SendCase{.name = "FileWithTargetBundleForThisApp",
                 .message = R"({"type":"sendFile","id":6,"name":"Hello.APNS","text":)"
                            R"("{\"Simulator Target Bundle\":\"dev.corvane.Corvane\",)"
                            R"(\"aps\":{\"alert\":{\"title\":\"File\"}}}"})",
                 .push = ComposerPush{.payload = R"({"aps":{"alert":{"title":"File"}}})"}},
        SendCase{.name = "FileForAnotherApp",
                 .message = R"({"type":"sendFile","id":7,"name":"other.apns","text":)"
                            R"("{\"Simulator Target Bundle\":\"com.example.Other\",\"aps\":{}}"})",
                 .problem = "the payload is for com.example.Other, not for dev.corvane.Corvane"},
        SendCase{
            .name = "FileOfAnotherKind",
            .message = R"({"type":"sendFile","id":8,"name":"notes.txt","text":"{\"aps\":{}}"})",
            .problem = "not a payload file: drop a .json or .apns file"},
        SendCase{.name = "FileWithOnlyContentAvailableGoesInTheBackground",
                 .message = R"({"type":"sendFile","id":9,"name":"refresh.json","text":)"
                            R"("{\"aps\":{\"content-available\":1}}"})",
                 .push = ComposerPush{.payload = R"({"aps":{"content-available":1}})",
                                      .pushType = "background",
                                      .priority = 5}},
        SendCase{.name = "FileNotJson",
                 .message = R"({"type":"sendFile","id":10,"name":"broken.json","text":"{\"aps\""})",
                 .problem = "not JSON: the text ends before the JSON does (line 1, column 7)"},
        SendCase{.name = "FileWithoutText",
                 .message = R"({"type":"sendFile","id":11,"name":"a.json"})",
                 .problem = "a \"sendFile\" message needs \"name\" and \"text\" as text"}),
    sendCaseName);

TEST(ComposerSentMessageTest, SaysTheAnswerOrWhyThereIsNone) {
    // Goes through toText and back, so the comparison covers the exact set of members but not
    // their order: a stray "file" or "status" would fail.
    const auto sent = [](nlohmann::json id, std::string file, SendOutcome outcome) {
        return nlohmann::json::parse(toText(
            SentMessage{.id = std::move(id), .fileName = std::move(file), .outcome = outcome}));
    };
    // Status 200 makes ok true, and the empty file name leaves "file" out.
    EXPECT_EQ(
        sent(3, "", {.status = 200, .apnsId = "x"}),
        nlohmann::json::parse(R"({"type":"sent","id":3,"ok":true,"status":200,"apnsId":"x"})"));
    // Any answer carries its status and apnsId, but this refusal also has ok false and the reason.
    EXPECT_EQ(
        sent(4, "a.apns", {.status = 403, .apnsId = "y", .reason = "InvalidProviderToken"}),
        nlohmann::json::parse(R"({"type":"sent","id":4,"file":"a.apns","ok":false,)"
                              R"("status":403,"apnsId":"y","reason":"InvalidProviderToken"})"));
    // Without an answer there is no status to report, so the message holds the problem and omits
    // "status" and "apnsId".
    EXPECT_EQ(sent(3, "", {.problem = "no answer"}),
              nlohmann::json::parse(R"({"type":"sent","id":3,"ok":false,"problem":"no answer"})"));
}

}  // namespace
}  // namespace corvane
