#include "providerapi/ProviderReason.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

// The provider API's refusals: the reason read from an answer body, and the status and reason
// pairs the real service answers with.

namespace corvane::providerapi {
namespace {

TEST(ProviderReason, ReadFromTheAnswerBody) {
    EXPECT_EQ(providerReasonOf(R"({"reason":"BadDeviceToken"})"), "BadDeviceToken");
    EXPECT_EQ(providerReasonOf(R"({"reason":"Unregistered","timestamp":1})"), "Unregistered");
    EXPECT_EQ(providerReasonOf(""), "");
    EXPECT_EQ(providerReasonOf(R"({"reason":7})"), "");
    EXPECT_EQ(providerReasonOf(R"(["BadTopic"])"), "");
}

TEST(ProviderReason, OnlyThePairsTheRealServiceSends) {
    const struct {
        int status;
        const char* reason;
        bool real;
    } cases[] = {
        {400, "BadDeviceToken", true},
        {400, "TopicDisallowed", true},
        {403, "InvalidProviderToken", true},
        {405, "MethodNotAllowed", true},
        {410, "Unregistered", true},
        {410, "ExpiredToken", true},
        {413, "PayloadTooLarge", true},
        {429, "TooManyRequests", true},
        {500, "InternalServerError", true},
        {503, "Shutdown", true},
        {429, "BadDeviceToken", false},   // a reason with another status
        {400, "BadPayload", false},       // pushd's own addition
        {431, "HeadersTooLarge", false},  // pushd's own addition
        {200, "", false},
        {400, "baddevicetoken", false},
    };
    for (const auto& [status, reason, real] : cases) {
        EXPECT_EQ(isRealServiceRefusal(status, reason), real) << status << " " << reason;
    }
    std::set<std::pair<int, std::string>> seen;
    for (const auto& refusal : realServiceRefusals()) {
        EXPECT_TRUE(seen.emplace(refusal.status, std::string(refusal.reason)).second)
            << refusal.reason;
        EXPECT_GE(refusal.status, 400) << refusal.reason;
    }
}

}  // namespace
}  // namespace corvane::providerapi
