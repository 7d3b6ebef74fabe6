/*
 * Feeds a method, a path and a body straight into examineRelayRequest, with no socket or TLS, and
 * checks which of two outcomes comes back: a Push ready to forward or a RelayAnswer that refuses.
 * The tests reach the Push through acceptedPush, which reports an unexpected refusal. Payloads are
 * compared as parsed JSON, so key order and escaping may change without breaking the tests.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "relayd/RelayRequest.h"

namespace corvane::relayd {
namespace {

using nlohmann::json;

// ADD_FAILURE records the refusal without ending the test, and an empty Push is returned because
// std::get would throw on the other alternative.
Push acceptedPush(std::string_view body) {
    auto verdict = examineRelayRequest("POST", "/push/send", body);
    if (const auto* answer = std::get_if<RelayAnswer>(&verdict)) {
        ADD_FAILURE() << "refused with " << answer->status << " " << answer->body;
        return {};
    }
    return std::get<Push>(std::move(verdict));
}

TEST(RelayRequest, AcceptedRequestBecomesAnAlertForTheLowercasedToken) {
    const auto push =
        acceptedPush(R"({"title":"Hello","subTitle":"World","deviceToken":"ABCDEF0123"})");
    EXPECT_EQ(push.deviceToken, "abcdef0123");
    EXPECT_EQ(json::parse(push.payload),
              json::parse(R"({"aps":{"alert":{"title":"Hello","subtitle":"World"}}})"));
}

TEST(RelayRequest, TypedTextsArriveUnchangedInThePayload) {
    const std::string title = "Quote \" backslash \\ line\nbreak";
    const std::string subtitle = "Grüße, 東京 🚀";
    const json request = {{"title", title}, {"subTitle", subtitle}, {"deviceToken", "00ff"}};
    const auto alert = json::parse(acceptedPush(request.dump()).payload)["aps"]["alert"];
    EXPECT_EQ(alert["title"], title);
    EXPECT_EQ(alert["subtitle"], subtitle);
}

TEST(RelayRequest, OneTextIsEnough) {
    for (const auto* body : {R"({"title":"","subTitle":"only subtitle","deviceToken":"00"})",
                             R"({"title":"only title","subTitle":"","deviceToken":"00"})"}) {
        EXPECT_FALSE(acceptedPush(body).payload.empty()) << body;
    }
}

TEST(RelayRequest, PayloadLimitIsTheProviderApisFourKilobytes) {
    const auto payloadFor = [](std::size_t titleLength) {
        return alertPayload(std::string(titleLength, 'x'), "");
    };
    // JSON leaves 'x' unescaped, so each title character costs one payload byte. With the size for
    // an empty title subtracted, `largest` lands exactly on kMaxPayloadBytes and one more
    // character must tip it over.
    const auto overhead = payloadFor(0).size();
    const auto requestFor = [](std::size_t titleLength) {
        return json({{"title", std::string(titleLength, 'x')},
                     {"subTitle", ""},
                     {"deviceToken", "00"}})
            .dump();
    };
    const auto largest = kMaxPayloadBytes - overhead;
    EXPECT_EQ(acceptedPush(requestFor(largest)).payload.size(), kMaxPayloadBytes);
    const auto verdict = examineRelayRequest("POST", "/push/send", requestFor(largest + 1));
    ASSERT_TRUE(std::holds_alternative<RelayAnswer>(verdict));
    EXPECT_EQ(std::get<RelayAnswer>(verdict).status, 413u);
    EXPECT_EQ(std::get<RelayAnswer>(verdict).body, R"({"reason":"PayloadTooLarge"})");
}

}  // namespace
}  // namespace corvane::relayd
