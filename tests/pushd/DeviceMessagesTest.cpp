/*
 * Checks the text format of the device channel without a process or a socket. parseDeviceMessage
 * turns text into a variant that holds one of the requests or a BadMessage with its reason, and
 * pushMessage goes the other way, from a Notification to JSON text.
 */
#include "pushd/DeviceMessages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane::pushd {
namespace {

TEST(DeviceMessages, ReadsTheThreeRequests) {
    // std::get throws when the variant holds another alternative, so a wrongly classified message
    // fails the test right here.
    const auto registration = std::get<RegisterMessage>(
        parseDeviceMessage(R"({"type":"register","deviceId":"d-1","topic":"a.b"})"));
    EXPECT_EQ(registration.deviceId, "d-1");
    EXPECT_EQ(registration.topic, "a.b");
    EXPECT_EQ(std::get<AckMessage>(parseDeviceMessage(R"({"type":"ack","apnsId":"x"})")).apnsId,
              "x");
    EXPECT_EQ(std::get<ResetMessage>(parseDeviceMessage(R"({"type":"reset","topic":"a.b"})")).topic,
              "a.b");
}

TEST(DeviceMessages, BadMessagesGetAReason) {
    // A value of the wrong type gets the same reason as a missing one: the topic 7 and the absent
    // topic are both BadTopic.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"not json", "BadMessage"},
        {"[1,2]", "BadMessage"},
        {R"({"deviceId":"d"})", "BadMessage"},
        {R"({"type":"wave"})", "UnknownType"},
        {R"({"type":"register","topic":"a.b"})", "BadDeviceId"},
        {R"({"type":"register","deviceId":"has space","topic":"a.b"})", "BadDeviceId"},
        {R"({"type":"register","deviceId":")" + std::string(129, 'd') + R"(","topic":"a.b"})",
         "BadDeviceId"},
        {R"({"type":"register","deviceId":"d","topic":7})", "BadTopic"},
        {R"({"type":"ack"})", "BadMessageId"},
        {R"({"type":"reset"})", "BadTopic"},
    };
    for (const auto& c : cases) {
        const auto message = parseDeviceMessage(c.text);
        ASSERT_TRUE(std::holds_alternative<BadMessage>(message)) << c.text;
        EXPECT_EQ(std::get<BadMessage>(message).reason, c.reason) << c.text;
    }
}

TEST(DeviceMessages, PushCarriesThePayloadAsSentAndOnlyAGivenCollapseId) {
    Notification notification{
        "id-1", "a.b", "alert", 5, 0, "", R"({"aps":{"alert":"x"},"n":1.50})"};
    const auto message = nlohmann::json::parse(pushMessage(notification));
    EXPECT_EQ(message["type"], "push");
    EXPECT_EQ(message["apnsId"], "id-1");
    EXPECT_EQ(message["pushType"], "alert");
    EXPECT_EQ(message["priority"], 5);
    EXPECT_EQ(message["expiration"], 0);
    EXPECT_EQ(message["payload"]["aps"]["alert"], "x");
    EXPECT_FALSE(message.contains("collapseId"));
    // Searches the raw text because parsing would hide a change: 1.50 written out again from a
    // parsed number would become 1.5.
    EXPECT_NE(pushMessage(notification).find(R"("payload":{"aps":{"alert":"x"},"n":1.50})"),
              std::string::npos);

    // Neither byte can occur in UTF-8, so each becomes a U+FFFD of its own, two in all.
    notification.collapseId = "\xff\xfe";  // not UTF-8: sent with replacement characters
    EXPECT_EQ(nlohmann::json::parse(pushMessage(notification))["collapseId"], "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace corvane::pushd
