/*
 * Drives a PushForwarder against a scripted push service and checks what the app gets back and how
 * many sends it took. One suite runs a table of answer sequences with a fixed token; the other
 * swaps the signing key while the first send still waits for its answer. In both, forward()
 * reports through a callback that fills a promise, and the test blocks on its future before it
 * looks at the recorded requests.
 */
#include <gtest/gtest.h>

#include <future>

#include "FakePushTransport.h"
#include "relayd/PushForwarder.h"

namespace corvane::relayd {
namespace {

using testing::answered;
using testing::brokenConnection;

struct RetryCase {
    // Becomes the end of the test's name, so it must be unique within its table and hold only
    // letters, digits and underscores.
    std::string name;
    std::vector<ProviderResponse> pushServiceAnswers;  // in the order they are given
    unsigned status;
    std::string body;
    // Equals the number of scripted answers in each row, so an answer that is never asked for
    // fails the test as well.
    std::size_t sends;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its output, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const RetryCase& c, std::ostream* out) {
    *out << c.name;
}

class PushForwarderRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(PushForwarderRetry, AnswersTheAppAsTheRuleSays) {
    const auto& c = GetParam();
    // at() throws if the forwarder sends more often than the row foresees: a second retry would
    // ask for index 2 of two answers.
    testing::FakePushTransport transport(
        [&](const ProviderRequest&, std::size_t index) { return c.pushServiceAnswers.at(index); });
    ProviderTokenCache tokens([](std::int64_t) { return std::string("provider-token"); });
    PushForwarder forwarder(transport, tokens, "dev.corvane.Corvane");

    // A promise takes one value only, so a forwarder that called back twice for one push would
    // make set_value() throw.
    std::promise<RelayAnswer> answer;
    forwarder.forward({"00ff", R"({"aps":{}})"},
                      [&](RelayAnswer a) { answer.set_value(std::move(a)); });
    const auto relayed = answer.get_future().get();

    EXPECT_EQ(relayed.status, c.status);
    EXPECT_EQ(relayed.body, c.body);
    const auto requests = transport.requests();
    // The loop below holds a retry to the same device, topic, token and payload as the first send.
    ASSERT_EQ(requests.size(), c.sends);
    for (const auto& request : requests) {
        EXPECT_EQ(request.deviceToken, "00ff");
        EXPECT_EQ(request.topic, "dev.corvane.Corvane");
        EXPECT_EQ(request.providerToken, "provider-token");
        EXPECT_EQ(request.payload, R"({"aps":{}})");
    }
}

// The accepted rows expect this id although answered(200) does not name it, so it has to match the
// one the fake gives by default.
const auto kId = std::string("11111111-2222-3333-4444-555555555555");

// Refusals in the 4xx range reach the app unchanged, also when they answer a retry. A 5xx or a
// broken connection is sent once more, and a second failure becomes 502: 503 twice gives 502 with
// the push service's reason, while two broken connections, which bring no reason, give
// PushServiceUnreachable.
INSTANTIATE_TEST_SUITE_P(
    Rules, PushForwarderRetry,
    ::testing::Values(
        RetryCase{"Accepted", {answered(200)}, 200, R"({"apnsId":")" + kId + "\"}", 1},
        RetryCase{"BadDeviceTokenPassedThrough",
                  {answered(400, "BadDeviceToken")},
                  400,
                  R"({"reason":"BadDeviceToken"})",
                  1},
        RetryCase{"UnregisteredPassedThrough",
                  {answered(410, "Unregistered")},
                  410,
                  R"({"reason":"Unregistered"})",
                  1},
        RetryCase{"InvalidProviderTokenNotRetried",
                  {answered(403, "InvalidProviderToken")},
                  403,
                  R"({"reason":"InvalidProviderToken"})",
                  1},
        RetryCase{"TooManyRequestsPassedThrough",
                  {answered(429, "TooManyRequests")},
                  429,
                  R"({"reason":"TooManyRequests"})",
                  1},
        RetryCase{"ServerErrorRetriedOnce",
                  {answered(500, "InternalServerError"), answered(200)},
                  200,
                  R"({"apnsId":")" + kId + "\"}",
                  2},
        RetryCase{"ServerErrorTwiceIsBadGateway",
                  {answered(503, "ServiceUnavailable"), answered(503, "ServiceUnavailable")},
                  502,
                  R"({"reason":"ServiceUnavailable"})",
                  2},
        RetryCase{"BrokenConnectionRetriedOnce",
                  {brokenConnection(), answered(200)},
                  200,
                  R"({"apnsId":")" + kId + "\"}",
                  2},
        RetryCase{"BrokenConnectionTwiceIsBadGateway",
                  {brokenConnection(), brokenConnection()},
                  502,
                  R"({"reason":"PushServiceUnreachable"})",
                  2},
        RetryCase{"RefusalAfterRetryPassedThrough",
                  {answered(500), answered(400, "BadDeviceToken")},
                  400,
                  R"({"reason":"BadDeviceToken"})",
                  2}),
    [](const auto& testCase) { return testCase.param.name; });

// The first answer is the same 403 for each row, so a row holds only the answer to the second send
// and what the app must see.
struct ReplacedKeyCase {
    std::string name;
    ProviderResponse answerToNewKey;
    unsigned status;
    std::string body;
};

void PrintTo(const ReplacedKeyCase& c, std::ostream* out) {
    *out << c.name;
}

class PushForwarderReplacedKey : public ::testing::TestWithParam<ReplacedKeyCase> {};

// The operator replaces the signing key while a push is under way; the push service no longer
// takes the old key. That push is sent once more, with the new key's token.
TEST_P(PushForwarderReplacedKey, RefusedOldKeyIsRetriedOnceWithTheCurrentOne) {
    const auto& c = GetParam();
    testing::FakePushTransport transport([&](const ProviderRequest&, std::size_t index) {
        // Any later send gets the same answer as the second, so a needless third one is caught by
        // the request count at the end and not here.
        return index == 0 ? answered(403, "InvalidProviderToken") : c.answerToNewKey;
    });
    ProviderTokenCache tokens([](std::int64_t) { return std::string("old-key-token"); });
    PushForwarder forwarder(transport, tokens, "dev.corvane.Corvane");

    // The order matters from here to the release. The request must be recorded with the old token
    // before the key is replaced, and its refusal must arrive after that. With the key replaced
    // too early, the first send would carry the new token; too late, the refusal would be passed
    // through as in InvalidProviderTokenNotRetried.
    transport.holdAnswers();
    std::promise<RelayAnswer> answer;
    forwarder.forward({"00ff", R"({"aps":{}})"},
                      [&](RelayAnswer a) { answer.set_value(std::move(a)); });
    ASSERT_TRUE(transport.waitForRequests(1, std::chrono::seconds(30)));
    tokens.replaceSigner([](std::int64_t) { return std::string("new-key-token"); });
    transport.releaseAnswers();
    const auto relayed = answer.get_future().get();

    EXPECT_EQ(relayed.status, c.status);
    EXPECT_EQ(relayed.body, c.body);
    const auto requests = transport.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].providerToken, "old-key-token");
    EXPECT_EQ(requests[1].providerToken, "new-key-token");
}

// The second row bounds the retry: once the refused token comes from the current key, the 403 goes
// to the app.
INSTANTIATE_TEST_SUITE_P(Rules, PushForwarderReplacedKey,
                         ::testing::Values(ReplacedKeyCase{"NewKeyAccepted", answered(200), 200,
                                                           R"({"apnsId":")" + kId + "\"}"},
                                           ReplacedKeyCase{"NewKeyRefusedTooIsPassedThrough",
                                                           answered(403, "InvalidProviderToken"),
                                                           403,
                                                           R"({"reason":"InvalidProviderToken"})"}),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace corvane::relayd
