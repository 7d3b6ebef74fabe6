/*
 * Runs a device client and a provider client against one pushd process and compares what the two
 * sides see. A test registers a device first, because a push is addressed to the token that
 * registration returns; the provider then posts to that token and the device reads the resulting
 * JSON messages one by one. Since the messages come in order, many tests prove that nothing else
 * was queued by sending one more push and expecting it to be next, which needs no waiting for
 * silence. Tokens, stored pushes and retirements live in the process and its state directory, so
 * some tests close the connection or restart pushd halfway to see what lasts.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "PushdFixture.h"

// The device channel against a real pushd process: tokens, delivery, storage for absent
// devices, and reset.

namespace corvane::pushd::testing {
namespace {

using DeviceChannel = PushdFixture;

// True when `text` has the digits of `shape` ('x' a lowercase hex digit) and its dashes.
bool hasShape(const std::string& text, const std::string& shape) {
    // Equal lengths are needed before the loop, which uses one index for both strings.
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t index = 0; index < text.size(); ++index) {
        const bool hex = (text[index] >= '0' && text[index] <= '9') ||
                         (text[index] >= 'a' && text[index] <= 'f');
        // An 'x' in the shape asks for a hex digit and any other character asks for itself. With
        // the shape "xx-x", "a0-f" passes, while "A0-f" fails at index 0 because uppercase letters
        // are in neither range.
        if (shape[index] == 'x' ? !hex : text[index] != shape[index]) {
            return false;
        }
    }
    return true;
}

// The parentheses matter: they make 64 copies of 'x', whereas braces would make a string of two
// characters, the one with code 64 and 'x'.
const std::string kTokenShape(64, 'x');
// Groups of 8, 4, 4, 4 and 12 digits. Just the digits and dashes are compared, so the version and
// variant digits of the id are not checked.
const std::string kUuidShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";

// Reads the wall clock, not a steady one, because the result is compared with timestamps that
// another process puts in its messages and answers.
std::int64_t unixMillisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Expects the next message to be a push with `apnsId`; returns it (null otherwise).
nlohmann::json expectPush(test::DeviceChannelClient& device, const std::string& apnsId) {
    // Takes a single message, so a different message queued ahead of the push fails the type check
    // below instead of being skipped. Callers rely on this to check order.
    const auto message = device.receive();
    // ASSERT_TRUE would not compile here, since gtest's fatal assertions return without a value.
    // The failure is recorded and null tells the caller that there is nothing to read; a message
    // of the wrong type or id is still returned.
    EXPECT_TRUE(message);
    if (!message) {
        return nullptr;
    }
    EXPECT_EQ((*message)["type"], "push") << message->dump();
    EXPECT_EQ((*message)["apnsId"], apnsId) << message->dump();
    return *message;
}

// Changes the call in place and hands the id back, so that a caller can set it and keep it for
// later comparison in one statement. The header is appended, not replaced, so use it once for a
// call.
std::string withId(ProviderCall& call, const std::string& apnsId) {
    call.headers.push_back("apns-id: " + apnsId);
    return apnsId;
}

// The expiration is in Unix seconds. A future time lets the push wait for an absent device; 0 or a
// time already past still gets a 200, but the push is not kept for later.
ProviderCall expiringPush(const std::string& deviceToken, const std::string& providerToken,
                          const std::string& apnsId, std::int64_t expiration) {
    auto call = alertPush(deviceToken, providerToken);
    withId(call, apnsId);
    call.headers.push_back("apns-expiration: " + std::to_string(expiration));
    return call;
}

// A token belongs to a pair of device id and topic: the same pair gets the same token on one
// connection, on a new one and from a restarted process, while changing either half gives another
// token.
TEST_F(DeviceChannel, TokenIsIssuedOnceAndStaysAcrossReconnectAndRestart) {
    std::string token;
    {
        auto device = connectDevice();
        token = device->registerDevice("device-a");
        EXPECT_TRUE(hasShape(token, kTokenShape)) << token;
        EXPECT_EQ(device->registerDevice("device-a"), token);

        const auto otherTopic = device->registerDevice("device-a", "dev.corvane.Other");
        EXPECT_FALSE(otherTopic.empty());
        EXPECT_NE(otherTopic, token);
        device->close();
    }
    {
        auto other = connectDevice();
        const auto otherDevice = other->registerDevice("device-b");
        EXPECT_FALSE(otherDevice.empty());
        EXPECT_NE(otherDevice, token);
    }
    // The temporary client lives until the end of this statement, so its connection is gone before
    // pushd is stopped.
    EXPECT_EQ(connectDevice()->registerDevice("device-a"), token);

    // The restarted process shares no memory with the first one, so the equal token below shows
    // that a token outlives the process that issued it.
    stopPushd();
    EXPECT_TRUE(std::filesystem::exists(stateDir_ / "tokens.json"));
    startPushd();
    auto device = connectDevice();
    EXPECT_EQ(device->registerDevice("device-a"), token);
    // Getting the same token back is not enough: a push to it must also find its way to the newly
    // connected device.
    auto call = alertPush(token, token_);
    const auto apnsId = withId(call, "7a3c1e52-9a43-4d4e-8c1f-0b5c2f1e9d00");
    EXPECT_EQ(connectProvider()->call(call).status, 200);
    expectPush(*device, apnsId);
}

TEST_F(DeviceChannel, PushToConnectedDeviceArrivesWithItsPayloadAndId) {
    auto device = connectDevice();
    const auto deviceToken = device->registerDevice("device-a");
    auto provider = connectProvider();

    const std::string payload = R"({"aps":{"alert":{"title":"Hi","subtitle":"there"}},"n":1})";
    auto call = alertPush(deviceToken, token_, payload);
    const auto givenId = withId(call, "0f8c2a5e-4b1d-4c6e-9a7f-3e2d1c0b9a88");
    call.headers.push_back("apns-collapse-id: greeting");
    const auto answer = provider->call(call);
    EXPECT_EQ(answer.status, 200);
    // Guards against the client quietly falling back to HTTP/1.1, with which the other checks
    // could still pass.
    EXPECT_EQ(answer.httpVersion, CURL_HTTP_VERSION_2);
    EXPECT_EQ(answer.apnsId, givenId);
    EXPECT_EQ(answer.body, "");

    const auto message = expectPush(*device, givenId);
    EXPECT_EQ(message["topic"], kTopic);
    EXPECT_EQ(message["pushType"], "alert");
    EXPECT_EQ(message["priority"], 10);
    EXPECT_EQ(message["collapseId"], "greeting");
    // Both sides are compared as parsed JSON, so a change of whitespace or member order on the way
    // would not matter.
    EXPECT_EQ(message["payload"], nlohmann::json::parse(payload));
    device->ack(givenId);

    // Without an apns-id the service makes one, answers with it and delivers under it.
    auto background =
        ProviderCall{"POST",
                     "/3/device/" + deviceToken,
                     {"authorization: bearer " + token_, "apns-topic: " + std::string(kTopic),
                      "apns-push-type: background"},
                     R"({"aps":{"content-available":1}})"};
    const auto madeId = provider->call(background);
    EXPECT_EQ(madeId.status, 200);
    EXPECT_TRUE(hasShape(madeId.apnsId, kUuidShape)) << madeId.apnsId;
    const auto second = expectPush(*device, madeId.apnsId);
    EXPECT_EQ(second["pushType"], "background");
    // The request above has no apns-priority header, so 5 is the value pushd gives a background
    // push by itself.
    EXPECT_EQ(second["priority"], 5);
}

// Four pushes meet an absent device. The first two may wait an hour, and the second takes the
// place of the first; the third (expiration 0) and the fourth (ten seconds past) cannot wait. On
// reconnecting, the device hears of one replaced and two expired pushes and then receives the
// second.
TEST_F(DeviceChannel, AbsentDeviceGetsTheLatestUnexpiredPushAndNewsOfTheRestOnReconnect) {
    std::string deviceToken;
    {
        auto device = connectDevice();
        deviceToken = device->registerDevice("device-a");
        device->close();
    }
    auto provider = connectProvider();
    const auto now = unixNow();
    // The elements of a braced list are evaluated from left to right, so the pushes are sent in
    // the order written. The order of the news below depends on it.
    const auto answers = std::vector<ProviderAnswer>{
        provider->call(
            expiringPush(deviceToken, token_, "aaaaaaaa-0000-4000-8000-000000000001", now + 3600)),
        provider->call(
            expiringPush(deviceToken, token_, "bbbbbbbb-0000-4000-8000-000000000002", now + 3600)),
        provider->call(
            expiringPush(deviceToken, token_, "cccccccc-0000-4000-8000-000000000003", 0)),
        provider->call(
            expiringPush(deviceToken, token_, "dddddddd-0000-4000-8000-000000000004", now - 10)),
    };
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, 200) << answer.body;
    }

    auto device = connectDevice();
    ASSERT_EQ(device->registerDevice("device-a"), deviceToken);
    // What became of the others, in the order they came, then the one kept.
    const std::pair<const char*, const char*> news[] = {
        {"replaced", "aaaaaaaa-0000-4000-8000-000000000001"},
        {"expired", "cccccccc-0000-4000-8000-000000000003"},
        {"expired", "dddddddd-0000-4000-8000-000000000004"}};
    for (const auto& [type, apnsId] : news) {
        const auto message = device->receive();
        ASSERT_TRUE(message);
        EXPECT_EQ((*message)["type"], type) << message->dump();
        EXPECT_EQ((*message)["apnsId"], apnsId) << message->dump();
        // The replaced message also names the push that took its place, the second of the four.
        if (std::string_view(type) == "replaced") {
            EXPECT_EQ((*message)["replacedBy"], "bbbbbbbb-0000-4000-8000-000000000002");
        }
    }
    expectPush(*device, "bbbbbbbb-0000-4000-8000-000000000002");
    // Without this acknowledgement the push would be delivered again on the next connection and
    // break the last expectation of the test.
    device->ack("bbbbbbbb-0000-4000-8000-000000000002");
    // A live push right after shows that nothing else was queued before it.
    ASSERT_EQ(
        provider->call(expiringPush(deviceToken, token_, "eeeeeeee-0000-4000-8000-000000000005", 0))
            .status,
        200);
    expectPush(*device, "eeeeeeee-0000-4000-8000-000000000005");
    device->close();

    // Acknowledged and now-or-never pushes are not kept.
    device = connectDevice();
    // The first message on this connection has to be the new push, so neither the acknowledged one
    // nor the one with expiration 0 came back.
    ASSERT_EQ(device->registerDevice("device-a"), deviceToken);
    ASSERT_EQ(
        provider->call(expiringPush(deviceToken, token_, "ffffffff-0000-4000-8000-000000000006", 0))
            .status,
        200);
    expectPush(*device, "ffffffff-0000-4000-8000-000000000006");
}

// Being sent to the device does not end a push's storage; the acknowledgement does. The first
// connection receives the push and closes without acknowledging it, the second receives it again
// and acknowledges it, and the third must not see it.
TEST_F(DeviceChannel, UnacknowledgedPushIsDeliveredAgainAfterReconnect) {
    auto device = connectDevice();
    const auto deviceToken = device->registerDevice("device-a");
    auto provider = connectProvider();
    const std::string apnsId = "12345678-0000-4000-8000-000000000001";
    ASSERT_EQ(provider->call(expiringPush(deviceToken, token_, apnsId, unixNow() + 3600)).status,
              200);
    expectPush(*device, apnsId);
    device->close();

    device = connectDevice();
    ASSERT_EQ(device->registerDevice("device-a"), deviceToken);
    expectPush(*device, apnsId);
    device->ack(apnsId);
    device->close();

    device = connectDevice();
    ASSERT_EQ(device->registerDevice("device-a"), deviceToken);
    // Expiration 0 keeps this push out of storage. Its arrival as the first message shows that the
    // acknowledged push is gone.
    const std::string next = "12345678-0000-4000-8000-000000000002";
    ASSERT_EQ(provider->call(expiringPush(deviceToken, token_, next, 0)).status, 200);
    expectPush(*device, next);
}

// Expirations past the end of the service's clock (about 9.2e9 seconds) mean "keep until
// delivered": the push waits for the absent device like any other that may wait.
TEST_F(DeviceChannel, ExpirationBeyondTheClockKeepsThePushUntilDelivered) {
    // Counted in nanoseconds, 9.3e9 seconds is 9.3e18, just above the signed 64-bit maximum of
    // about 9.22e18; the second case is the largest value the header can carry in that type. Each
    // case has its own device id, so a push kept for one cannot turn up in the other.
    const struct {
        std::string deviceId;
        std::int64_t expiration;
        std::string apnsId;
    } cases[] = {
        {"device-year-2264", 9'300'000'000, "a0000000-0000-4000-8000-000000000001"},
        {"device-int64-max", std::numeric_limits<std::int64_t>::max(),
         "a0000000-0000-4000-8000-000000000002"},
    };
    auto provider = connectProvider();
    for (const auto& c : cases) {
        std::string deviceToken;
        {
            auto device = connectDevice();
            deviceToken = device->registerDevice(c.deviceId);
            device->close();
        }
        const auto answer =
            provider->call(expiringPush(deviceToken, token_, c.apnsId, c.expiration));
        EXPECT_EQ(answer.status, 200) << c.deviceId << ": " << answer.body;

        auto device = connectDevice();
        ASSERT_EQ(device->registerDevice(c.deviceId), deviceToken);
        const auto push = expectPush(*device, c.apnsId);
        // expectPush returns null when nothing arrived, and the next line must not look up a
        // member in that.
        ASSERT_FALSE(push.is_null()) << c.deviceId;
        // The device sees the number the provider sent, not one cut down to what the clock can
        // hold.
        EXPECT_EQ(push["expiration"], c.expiration) << c.deviceId;
    }
}

// Follows a token through its retirement: the device is told which token ended, pushes to it get
// 410 with the time of the reset, and registering again on the same connection gives a new token
// that works.
TEST_F(DeviceChannel, ResetRetiresTheTokenAndPushesToItAreUnregistered) {
    auto device = connectDevice();
    const auto oldToken = device->registerDevice("device-a");
    // The two readings enclose the reset: one is taken before it is sent, the other after its
    // answer has arrived. The timestamp that the provider gets later must lie between them, ends
    // included.
    const auto before = unixMillisecondsNow();
    device->send({{"type", "reset"}, {"topic", kTopic}});
    const auto reset = device->receive();
    const auto after = unixMillisecondsNow();
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, (nlohmann::json{
                          {"type", "unregistered"}, {"topic", kTopic}, {"deviceToken", oldToken}}));

    auto provider = connectProvider();
    const auto gone = provider->call(alertPush(oldToken, token_));
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.reason(), "Unregistered");
    ASSERT_TRUE(gone.json().contains("timestamp"));
    EXPECT_GE(gone.json()["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(gone.json()["timestamp"].get<std::int64_t>(), after);

    const auto newToken = device->registerDevice("device-a");
    EXPECT_FALSE(newToken.empty());
    EXPECT_NE(newToken, oldToken);
    auto call = alertPush(newToken, token_);
    const auto apnsId = withId(call, "00000000-aaaa-4bbb-8ccc-000000000001");
    EXPECT_EQ(provider->call(call).status, 200);
    expectPush(*device, apnsId);
    device->close();

    stopPushd();
    startPushd();
    const auto afterRestart = connectProvider()->call(alertPush(oldToken, token_));
    EXPECT_EQ(afterRestart.status, 410);
    // The time of the reset is kept with the retired token, so the restarted process repeats it
    // exactly instead of using the time of its own start.
    EXPECT_EQ(afterRestart.json()["timestamp"], gone.json()["timestamp"]);
}

// A device that let its token go while it could not reach pushd (its app removed offline) says
// when; pushes are refused with that time, never a later one than the reset's, and it is kept.
TEST_F(DeviceChannel, ResetAtAGivenTimeIsTheTimestampOfTheRefusals) {
    auto device = connectDevice();
    const auto earlier = device->registerDevice("device-a");
    // One minute in the past, so the reset's own time could not be mistaken for it.
    const auto removedAt = unixMillisecondsNow() - 60000;
    device->send({{"type", "reset"}, {"topic", kTopic}, {"unregisteredAt", removedAt}});
    ASSERT_TRUE(device->waitForMessage("unregistered"));
    // The first reset left the connection without a token for this topic, so a second one is
    // needed for the next reset to retire.
    const auto later = device->registerDevice("device-a");
    ASSERT_FALSE(later.empty());
    const auto beforeFuture = unixMillisecondsNow();
    // An hour in the future. Such a time is cut back to the moment of the reset, which lies
    // between beforeFuture and afterFuture.
    device->send(
        {{"type", "reset"}, {"topic", kTopic}, {"unregisteredAt", beforeFuture + 3600000}});
    ASSERT_TRUE(device->waitForMessage("unregistered"));
    const auto afterFuture = unixMillisecondsNow();
    device->close();

    // Opens a connection for each question, so that it also works after the restart has ended the
    // earlier ones. A missing timestamp becomes 0, which fails the comparisons below.
    const auto timestampOf = [this](const std::string& deviceToken) {
        const auto answer = connectProvider()->call(alertPush(deviceToken, token_));
        EXPECT_EQ(answer.status, 410) << answer.body;
        EXPECT_EQ(answer.reason(), "Unregistered");
        return answer.json().value("timestamp", std::int64_t{0});
    };
    EXPECT_EQ(timestampOf(earlier), removedAt);
    const auto clamped = timestampOf(later);
    EXPECT_GE(clamped, beforeFuture);
    EXPECT_LE(clamped, afterFuture);

    stopPushd();
    startPushd();
    EXPECT_EQ(timestampOf(earlier), removedAt);
    EXPECT_EQ(timestampOf(later), clamped);
}

// One device id has a token per environment; a connection stays in the environment it first
// registered in, since its resets name none.
TEST_F(DeviceChannel, EachEnvironmentIssuesItsOwnTokenAndAConnectionKeepsOne) {
    auto development = connectDevice();
    const auto developmentToken = development->registerDevice("device-a");
    auto production = connectDevice();
    const auto productionToken = production->registerDevice("device-a", kTopic, "production");
    ASSERT_FALSE(productionToken.empty());
    EXPECT_NE(productionToken, developmentToken);
    EXPECT_EQ(production->registerDevice("device-a", kTopic, "production"), productionToken);

    // Sent as a raw message so that the refusal itself can be read and its reason checked.
    production->send({{"type", "register"},
                      {"deviceId", "device-a"},
                      {"topic", kTopic},
                      {"environment", "development"}});
    const auto changed = production->receive();
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["reason"], "EnvironmentChanged");

    // The production connection's reset retires the production token only.
    production->send({{"type", "reset"}, {"topic", kTopic}});
    const auto reset = production->waitForMessage("unregistered");
    ASSERT_TRUE(reset);
    EXPECT_EQ((*reset)["deviceToken"], productionToken);
    // Registering after a reset would give a new token, so the unchanged one shows that the
    // development token was not retired.
    EXPECT_EQ(development->registerDevice("device-a"), developmentToken);
}

// These cases must run before a registration succeeds on this connection, because NotRegistered is
// the answer to a reset without one.
TEST_F(DeviceChannel, BadMessagesAreAnsweredWithAnErrorAndTheConnectionGoesOn) {
    auto device = connectDevice();
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"{\"type\":\"reset\",\"topic\":\"dev.corvane.Corvane\"}", "NotRegistered"},
        {"{oops", "BadMessage"},
        {"{\"type\":\"subscribe\"}", "UnknownType"},
        {"{\"type\":\"register\",\"topic\":\"dev.corvane.Corvane\"}", "BadDeviceId"},
        {R"({"type":"register","deviceId":"d","topic":"dev.corvane.Corvane","environment":"x"})",
         "BadEnvironment"},
    };
    for (const auto& c : cases) {
        device->sendText(c.text);
        const auto answer = device->receive();
        ASSERT_TRUE(answer) << c.text;
        EXPECT_EQ(*answer, (nlohmann::json{{"type", "error"}, {"reason", c.reason}})) << c.text;
    }
    // The text is a valid registration, so the binary frame alone is the reason for the refusal.
    // It must not register "d" either, or the registration of device-a below would be refused as a
    // change of id.
    device->sendBinary(R"({"type":"register","deviceId":"d","topic":"dev.corvane.Corvane"})");
    const auto binary = device->receive();
    ASSERT_TRUE(binary);
    EXPECT_EQ((*binary)["reason"], "BadMessage");

    EXPECT_FALSE(device->registerDevice("device-a").empty());
    device->send({{"type", "register"}, {"deviceId", "device-b"}, {"topic", kTopic}});
    const auto changed = device->receive();
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["reason"], "DeviceIdChanged");
}

// The length in bytes, as the signed type used for the other numbers here; "[1]" gives 3.
std::int64_t stringSize(const std::string& text) {
    return static_cast<std::int64_t>(text.size());
}

// Besides the pushes, a device hears when pushd accepted each, which of them waited for it,
// which expired while it was away, and which pushes aimed at its token were refused.
TEST_F(DeviceChannel, DeviceHearsOfAcceptanceStorageExpiryAndRefusals) {
    auto device = connectDevice();
    const auto deviceToken = device->registerDevice("device-a");
    auto bystander = connectDevice();
    const auto bystanderToken = bystander->registerDevice("device-b");
    auto provider = connectProvider();

    const auto before = unixMillisecondsNow();
    const std::string live = "10000000-0000-4000-8000-000000000001";
    ASSERT_EQ(provider->call(expiringPush(deviceToken, token_, live, 0)).status, 200);
    const auto after = unixMillisecondsNow();
    const auto livePush = expectPush(*device, live);
    ASSERT_TRUE(livePush.contains("acceptedAt")) << livePush.dump();
    EXPECT_GE(livePush["acceptedAt"].get<std::int64_t>(), before);
    EXPECT_LE(livePush["acceptedAt"].get<std::int64_t>(), after);
    // The mark is left out for a push delivered at once; it is not sent as false.
    EXPECT_FALSE(livePush.contains("stored")) << livePush.dump();
    device->ack(live);

    const std::string payload = R"({"aps":{"alert":"x"}})";
    // 17 bytes before the filler and 3 after it make 6020 in all. The text is valid JSON, so its
    // size is the reason for the refusal.
    const std::string oversized = R"({"aps":{"alert":")" + std::string(6000, 'x') + R"("}})";
    // Each row has one thing wrong. The device is shown the payload of a refused push unless the
    // payload itself was the trouble: too large, or, like "[1]", valid JSON but not an object.
    const struct {
        std::string apnsId;
        std::string header;  // the one wrong header, if any
        std::string body;
        int status;
        std::string reason;
        bool payloadShown;
    } refusals[] = {
        {"20000000-0000-4000-8000-000000000001", "apns-priority: 11", payload, 400, "BadPriority",
         true},
        {"20000000-0000-4000-8000-000000000002", "apns-topic: dev.corvane.Other", payload, 400,
         "DeviceTokenNotForTopic", true},
        {"20000000-0000-4000-8000-000000000003", "", oversized, 413, "PayloadTooLarge", false},
        {"20000000-0000-4000-8000-000000000004", "", "[1]", 400, "BadPayload", false},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.reason);
        auto call = alertPush(deviceToken, token_, refusal.body);
        withId(call, refusal.apnsId);
        if (!refusal.header.empty()) {
            // Replaces the standard header of the same name.
            const auto name = refusal.header.substr(0, refusal.header.find(':') + 1);
            // The name keeps its colon, so "apns-priority: 11" removes headers starting with
            // "apns-priority:" and not a longer name that begins alike. Without the removal the
            // call would carry two values for one header.
            std::erase_if(call.headers,
                          [&](const std::string& header) { return header.starts_with(name); });
            call.headers.push_back(refusal.header);
        }
        const auto at = unixMillisecondsNow();
        ASSERT_EQ(provider->call(call).status, refusal.status);
        const auto message = device->receive();
        ASSERT_TRUE(message);
        EXPECT_EQ((*message)["type"], "refused") << message->dump();
        EXPECT_EQ((*message)["apnsId"], refusal.apnsId);
        EXPECT_EQ((*message)["status"], refusal.status);
        EXPECT_EQ((*message)["reason"], refusal.reason);
        EXPECT_EQ((*message)["pushType"], "alert");
        // The size is reported even when the payload is withheld.
        EXPECT_EQ((*message)["payloadSize"], stringSize(refusal.body));
        EXPECT_GE((*message)["refusedAt"].get<std::int64_t>(), at);
        EXPECT_EQ(message->contains("payload"), refusal.payloadShown) << message->dump();
        if (refusal.payloadShown) {
            EXPECT_EQ((*message)["payload"], nlohmann::json::parse(refusal.body));
        }
    }
    // The other device heard none of that: its first message is its own push.
    const std::string bystanderPush = "30000000-0000-4000-8000-000000000001";
    ASSERT_EQ(provider->call(expiringPush(bystanderToken, token_, bystanderPush, 0)).status, 200);
    expectPush(*bystander, bystanderPush);

    // Away: one push waits and comes marked as stored; a later one expires while it waits.
    device->close();
    const std::string stored = "40000000-0000-4000-8000-000000000001";
    ASSERT_EQ(provider->call(expiringPush(deviceToken, token_, stored, unixNow() + 3600)).status,
              200);
    device = connectDevice();
    ASSERT_EQ(device->registerDevice("device-a"), deviceToken);
    const auto storedPush = expectPush(*device, stored);
    EXPECT_EQ(storedPush["stored"], true) << storedPush.dump();
    EXPECT_TRUE(storedPush.contains("acceptedAt")) << storedPush.dump();
    device->ack(stored);
    device->close();

    const std::string expiring = "50000000-0000-4000-8000-000000000001";
    const auto expiration = unixNow() + 1;
    ASSERT_EQ(provider->call(expiringPush(deviceToken, token_, expiring, expiration)).status, 200);
    // Waits until the clock is past the expiration second, not just in it: with an expiration of
    // 1001 the loop goes on at 1001 and ends at 1002. Reconnecting earlier could still deliver the
    // push.
    while (unixNow() <= expiration) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    device = connectDevice();
    ASSERT_EQ(device->registerDevice("device-a"), deviceToken);
    const auto expired = device->receive();
    ASSERT_TRUE(expired);
    EXPECT_EQ((*expired)["type"], "expired") << expired->dump();
    EXPECT_EQ((*expired)["apnsId"], expiring);
    EXPECT_EQ((*expired)["expiration"], expiration);
    EXPECT_TRUE(expired->contains("acceptedAt")) << expired->dump();
    // expiringPush passes no payload, so this is the default one of alertPush. The expired message
    // carries it in full although the push was not delivered.
    EXPECT_EQ((*expired)["payload"],
              nlohmann::json::parse(R"({"aps":{"alert":{"title":"Hello"}}})"));
    // It is not delivered after all: the next message is a new push.
    const std::string next = "50000000-0000-4000-8000-000000000002";
    ASSERT_EQ(provider->call(expiringPush(deviceToken, token_, next, 0)).status, 200);
    expectPush(*device, next);
}

}  // namespace
}  // namespace corvane::pushd::testing
