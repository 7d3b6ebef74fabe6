// The device channel's messages in both directions: each message's exact text, that it reads
// back as the same message, and the reason given for every kind of malformed text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devicechannel/DeviceMessages.h"
#include "devicechannel/ServiceMessages.h"

namespace corvane::devicechannel {
namespace {

// Pairs a message with the exact text it is written as. Being a template over the message type, it
// lets one table hold different kinds of message that travel in the same direction.
template <typename Message>
struct WireCase {
    Message message;
    // Compared character for character, so the order of members and the absence of spaces are part
    // of what a case fixes.
    std::string text;
};

TEST(DeviceChannelMessages, DeviceMessagesHaveTheirWireTextAndReadBack) {
    const std::vector<WireCase<DeviceMessage>> cases = {
        {RegisterMessage{"d-1", "a.b"}, R"({"deviceId":"d-1","topic":"a.b","type":"register"})"},
        {AckMessage{"id-1"}, R"({"apnsId":"id-1","type":"ack"})"},
        {AckMessage{""}, R"({"apnsId":"","type":"ack"})"},
        {RegisterMessage{"d-1", "a.b", kProduction},
         R"({"deviceId":"d-1","environment":"production","topic":"a.b","type":"register"})"},
        {ResetMessage{"a.b"}, R"({"topic":"a.b","type":"reset"})"},
        {ResetMessage{"a.b", 1700000000123},
         R"({"topic":"a.b","type":"reset","unregisteredAt":1700000000123})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toText(c.message), c.text);
        const auto parsed = parseDeviceMessage(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().description;
        EXPECT_EQ(*parsed, c.message) << c.text;
    }
}

TEST(DeviceChannelMessages, ServiceMessagesHaveTheirWireTextAndReadBack) {
    const std::vector<WireCase<ServiceMessage>> cases = {
        {RegisteredMessage{"a.b", "00ff"},
         R"({"deviceToken":"00ff","topic":"a.b","type":"registered"})"},
        {UnregisteredMessage{"a.b", "00ff"},
         R"({"deviceToken":"00ff","topic":"a.b","type":"unregistered"})"},
        // The payload keeps its members' order both ways.
        {PushMessage{"id-1", "a.b", "alert", 5, 0, "",
                     R"({"aps":{"sound":"a","alert":"x"},"acme":1})"},
         R"({"apnsId":"id-1","expiration":0,"priority":5,"pushType":"alert","topic":"a.b",)"
         R"("type":"push","payload":{"aps":{"sound":"a","alert":"x"},"acme":1}})"},
        {PushMessage{"id-2", "a.b", "background", 10, 1700000000, "group", "{}"},
         R"({"apnsId":"id-2","collapseId":"group","expiration":1700000000,"priority":10,)"
         R"("pushType":"background","topic":"a.b","type":"push","payload":{}})"},
        {PushMessage{"id-3", "a.b", "alert", 10, 1700000000, "", "{}", 1700000000123, true},
         R"({"acceptedAt":1700000000123,"apnsId":"id-3","expiration":1700000000,"priority":10,)"
         R"("pushType":"alert","stored":true,"topic":"a.b","type":"push","payload":{}})"},
        {ExpiredMessage{
             PushMessage{"id-4", "a.b", "alert", 5, 1700000000, "c", "{}", 1699999999000, true}},
         R"({"acceptedAt":1699999999000,"apnsId":"id-4","collapseId":"c","expiration":1700000000,)"
         R"("priority":5,"pushType":"alert","stored":true,"topic":"a.b","type":"expired",)"
         R"("payload":{}})"},
        {ExpiredMessage{PushMessage{"id-4", "a.b", "alert", 10, 0, "", "{}", 1699999999000}},
         R"({"acceptedAt":1699999999000,"apnsId":"id-4","expiration":0,"priority":10,)"
         R"("pushType":"alert","topic":"a.b","type":"expired","payload":{}})"},
        {ReplacedMessage{
             PushMessage{"id-7", "a.b", "alert", 10, 1700000000, "", "{}", 1699999999000, true},
             "id-8"},
         R"({"acceptedAt":1699999999000,"apnsId":"id-7","expiration":1700000000,"priority":10,)"
         R"("pushType":"alert","replacedBy":"id-8","stored":true,"topic":"a.b",)"
         R"("type":"replaced","payload":{}})"},
        {RefusedMessage{.apnsId = "id-5",
                        .status = 400,
                        .reason = "BadPriority",
                        .refusedAtMs = 1700000000456,
                        .pushType = "background",
                        .priority = "10",
                        .collapseId = "",
                        .expiration = "",
                        .payload = R"({"aps":{}})",
                        .payloadSize = 10},
         R"({"apnsId":"id-5","payloadSize":10,"priority":"10","pushType":"background",)"
         R"("reason":"BadPriority","refusedAt":1700000000456,"status":400,"type":"refused",)"
         R"("payload":{"aps":{}}})"},
        {RefusedMessage{.apnsId = "id-6",
                        .status = 413,
                        .reason = "PayloadTooLarge",
                        .refusedAtMs = 1,
                        .pushType = "",
                        .priority = "",
                        .collapseId = "c",
                        .expiration = "0",
                        .payload = "",
                        .payloadSize = 9000},
         R"({"apnsId":"id-6","collapseId":"c","expiration":"0","payloadSize":9000,)"
         R"("reason":"PayloadTooLarge","refusedAt":1,"status":413,"type":"refused"})"},
        {RefusedMessage{.apnsId = "id-9",
                        .status = 403,
                        .reason = "InvalidProviderToken",
                        .refusedAtMs = 2,
                        .pushType = "",
                        .priority = "",
                        .collapseId = "",
                        .expiration = "",
                        .payload = "",
                        .payloadSize = 0,
                        .coalesced = 37},
         R"({"apnsId":"id-9","coalesced":37,"payloadSize":0,"reason":"InvalidProviderToken",)"
         R"("refusedAt":2,"status":403,"type":"refused"})"},
        {ErrorMessage{"BadTopic"}, R"({"reason":"BadTopic","type":"error"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toText(c.message), c.text);
        const auto parsed = parseServiceMessage(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().description;
        EXPECT_EQ(*parsed, c.message) << c.text;
    }
}

// One text that must be refused, with the two parts of the error that are checked. The reason must
// match exactly, whereas the description need only contain the given words, so its wording can
// change freely around them.
struct MalformedCase {
    std::string text;
    std::string reason;
    std::string namedInDescription;  // the member the description must name
};

TEST(DeviceChannelMessages, MalformedDeviceMessagesGiveTheReason) {
    const std::vector<MalformedCase> cases = {
        {"not json", "BadMessage", "JSON object"},
        {"[1,2]", "BadMessage", "JSON object"},
        {R"({"deviceId":"d"})", "BadMessage", "\"type\""},
        {R"({"type":7})", "BadMessage", "\"type\""},
        {R"({"type":"wave"})", "UnknownType", "\"type\""},
        {R"({"type":"registered","topic":"a.b","deviceToken":"00"})", "UnknownType", "\"type\""},
        {R"({"type":"register","topic":"a.b"})", "BadDeviceId", "\"deviceId\""},
        {R"({"type":"register","deviceId":5,"topic":"a.b"})", "BadDeviceId", "\"deviceId\""},
        {R"({"type":"register","deviceId":"","topic":"a.b"})", "BadDeviceId", "\"deviceId\""},
        {R"({"type":"register","deviceId":"has space","topic":"a.b"})", "BadDeviceId",
         "\"deviceId\""},
        {R"({"type":"register","deviceId":")" + std::string(129, 'd') + R"(","topic":"a.b"})",
         "BadDeviceId", "\"deviceId\""},
        {R"({"type":"register","deviceId":"d","topic":7})", "BadTopic", "\"topic\""},
        {R"({"type":"register","deviceId":"d","topic":")" + std::string(256, 't') + R"("})",
         "BadTopic", "\"topic\""},
        {R"({"type":"ack"})", "BadMessageId", "\"apnsId\""},
        {R"({"type":"ack","apnsId":["x"]})", "BadMessageId", "\"apnsId\""},
        {R"({"type":"register","deviceId":"d","topic":"a.b","environment":"staging"})",
         "BadEnvironment", "\"environment\""},
        {R"({"type":"register","deviceId":"d","topic":"a.b","environment":1})", "BadEnvironment",
         "\"environment\""},
        {R"({"type":"reset"})", "BadTopic", "\"topic\""},
        {R"({"type":"reset","topic":"a.b","unregisteredAt":-1})", "BadUnregisteredAt",
         "\"unregisteredAt\""},
        {R"({"type":"reset","topic":"a.b","unregisteredAt":1.5})", "BadUnregisteredAt",
         "\"unregisteredAt\""},
        {R"({"type":"reset","topic":"a.b","unregisteredAt":"1"})", "BadUnregisteredAt",
         "\"unregisteredAt\""},
        {R"({"type":"reset","topic":"a\tb"})", "BadTopic", "\"topic\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parseDeviceMessage(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().reason, c.reason) << c.text;
        EXPECT_NE(parsed.error().description.find(c.namedInDescription), std::string::npos)
            << c.text << ": " << parsed.error().description;
    }
}

TEST(DeviceChannelMessages, MalformedServiceMessagesGiveTheReason) {
    // A push with every member right, spoilt by one change at a time.
    const auto push = [](const std::string& member, const nlohmann::json& value) {
        nlohmann::json message = {{"type", "push"},
                                  {"apnsId", "id"},
                                  {"topic", "a.b"},
                                  {"pushType", "alert"},
                                  {"priority", 10},
                                  {"expiration", 0},
                                  {"payload", nlohmann::json::object()}};
        if (value.is_discarded()) {
            message.erase(member);
        } else {
            message[member] = value;
        }
        return message.dump();
    };
    // A refusal with every member right, spoilt the same way.
    const auto refused = [](const std::string& member, const nlohmann::json& value) {
        nlohmann::json message = {{"type", "refused"}, {"apnsId", "id"},
                                  {"status", 400},     {"reason", "BadTopic"},
                                  {"refusedAt", 1},    {"pushType", "alert"},
                                  {"priority", "10"},  {"collapseId", "c"},
                                  {"expiration", "0"}, {"payload", nlohmann::json::object()},
                                  {"payloadSize", 2}};
        if (value.is_discarded()) {
            message.erase(member);
        } else {
            message[member] = value;
        }
        return message.dump();
    };
    const nlohmann::json missing(nlohmann::json::value_t::discarded);
    const std::vector<MalformedCase> cases = {
        {"{oops", "BadMessage", "JSON object"},
        {R"("push")", "BadMessage", "JSON object"},
        {R"({"apnsId":"x"})", "BadMessage", "\"type\""},
        {R"({"type":"register","deviceId":"d","topic":"a.b"})", "UnknownType", "\"type\""},
        {R"({"type":"registered","deviceToken":"00"})", "BadTopic", "\"topic\""},
        {R"({"type":"registered","topic":"a.b","deviceToken":0})", "BadDeviceToken",
         "\"deviceToken\""},
        {R"({"type":"unregistered","topic":"a.b"})", "BadDeviceToken", "\"deviceToken\""},
        {R"({"type":"error","reason":null})", "BadReason", "\"reason\""},
        {push("apnsId", missing), "BadMessageId", "\"apnsId\""},
        {push("topic", 1), "BadTopic", "\"topic\""},
        {push("pushType", missing), "BadPushType", "\"pushType\""},
        {push("priority", "10"), "BadPriority", "\"priority\""},
        {push("priority", 1.5), "BadPriority", "\"priority\""},
        {push("priority", 4294967296LL), "BadPriority", "\"priority\""},
        {push("expiration", missing), "BadExpiration", "\"expiration\""},
        {push("expiration", 18446744073709551615ULL), "BadExpiration", "\"expiration\""},
        {push("collapseId", false), "BadCollapseId", "\"collapseId\""},
        {push("payload", missing), "BadPayload", "\"payload\""},
        {push("payload", nlohmann::json::array()), "BadPayload", "\"payload\""},
        {push("acceptedAt", -1), "BadAcceptedAt", "\"acceptedAt\""},
        {push("acceptedAt", "1"), "BadAcceptedAt", "\"acceptedAt\""},
        {push("stored", 1), "BadStored", "\"stored\""},
        {R"({"type":"replaced","apnsId":"id","topic":"a.b","pushType":"alert","priority":10,)"
         R"("expiration":1,"payload":{}})",
         "BadReplacedBy", "\"replacedBy\""},
        {R"({"type":"replaced","apnsId":"id","topic":"a.b","pushType":"alert","priority":10,)"
         R"("expiration":1,"payload":{},"replacedBy":7})",
         "BadReplacedBy", "\"replacedBy\""},
        {refused("apnsId", missing), "BadMessageId", "\"apnsId\""},
        {refused("status", 99), "BadStatus", "\"status\""},
        {refused("status", "400"), "BadStatus", "\"status\""},
        {refused("reason", missing), "BadReason", "\"reason\""},
        {refused("refusedAt", missing), "BadRefusedAt", "\"refusedAt\""},
        {refused("pushType", 1), "BadPushType", "\"pushType\""},
        {refused("priority", 10), "BadPriority", "\"priority\""},
        {refused("collapseId", nullptr), "BadCollapseId", "\"collapseId\""},
        {refused("expiration", 0), "BadExpiration", "\"expiration\""},
        {refused("payload", "{}"), "BadPayload", "\"payload\""},
        {refused("payloadSize", missing), "BadPayloadSize", "\"payloadSize\""},
        {refused("coalesced", 0), "BadCoalesced", "\"coalesced\""},
        {refused("coalesced", "2"), "BadCoalesced", "\"coalesced\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parseServiceMessage(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().reason, c.reason) << c.text;
        EXPECT_NE(parsed.error().description.find(c.namedInDescription), std::string::npos)
            << c.text << ": " << parsed.error().description;
    }
    // The same messages with nothing spoilt read, so each case above fails for its one change.
    EXPECT_TRUE(parseServiceMessage(push("collapseId", "c")));
    EXPECT_TRUE(parseServiceMessage(refused("collapseId", "c")));
    // Nothing of a refusal but its answer and size is required.
    EXPECT_TRUE(parseServiceMessage(
        R"({"type":"refused","apnsId":"i","status":400,"reason":"R","refusedAt":1,"payloadSize":0})"));
}

// Lets either side add members without breaking a reader that doesn't know them. The extra values,
// one of them nested and holding a null, must neither fail the parse nor alter the message read.
TEST(DeviceChannelMessages, UnknownMembersAreIgnored) {
    const auto device = parseDeviceMessage(
        R"({"type":"register","deviceId":"d","topic":"a.b","extra":[1,{"x":null}]})");
    ASSERT_TRUE(device);
    EXPECT_EQ(*device, DeviceMessage(RegisterMessage{"d", "a.b"}));
    const auto service = parseServiceMessage(R"({"type":"error","reason":"R","since":3})");
    ASSERT_TRUE(service);
    EXPECT_EQ(*service, ServiceMessage(ErrorMessage{"R"}));
}

TEST(DeviceChannelMessages, PushCarriesThePayloadAsSentAndOnlyAGivenCollapseId) {
    PushMessage push{"id-1", "a.b", "alert", 5, 0, "", R"({"aps":{"alert":"x"},"n":1.50})"};
    const std::string text = toText(push);
    EXPECT_NE(text.find(R"("payload":{"aps":{"alert":"x"},"n":1.50})"), std::string::npos);
    EXPECT_EQ(text.find("collapseId"), std::string::npos);
    // Read back, the payload is the same JSON value.
    const auto parsed = parseServiceMessage(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(nlohmann::json::parse(std::get<PushMessage>(*parsed).payload.text()),
              nlohmann::json::parse(push.payload.text()));
    // Decoded, the payload is parsed too, and its text is that object's.
    EXPECT_EQ(std::get<PushMessage>(*parsed).payload.object().dump(),
              std::get<PushMessage>(*parsed).payload.text());

    push.collapseId = "\xff\xfe";  // not UTF-8: sent with replacement characters
    EXPECT_EQ(nlohmann::json::parse(toText(push))["collapseId"], "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace corvane::devicechannel
