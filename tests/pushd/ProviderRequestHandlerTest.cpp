/*
 * Calls handleProviderRequest directly and checks the answer, the notification to deliver and the
 * token that the connection keeps. The fixture holds a trusted key, a device registry and one
 * connection's token; push() builds a request that is accepted as it stands, and each test changes
 * the one part it is about. send() passes in the time and the connection's token, then stores the
 * token that was accepted, so successive sends in a test behave as requests on one connection.
 * Their order therefore matters unless a test resets that token.
 */
#include "pushd/ProviderRequestHandler.h"

#include <gtest/gtest.h>

#include "TestPki.h"
#include "providerapi/ProviderToken.h"

// The socket-free part of the provider API: what only a clock under the test's control shows.
// The full table of answers is checked over real sockets in ProviderApiTest.

namespace corvane::pushd {
namespace {

using namespace std::chrono_literals;

// Token issue times and request times are given as offsets from this fixed instant, so no result
// depends on when the tests run.
const auto kStart = Clock::time_point(std::chrono::seconds(1'700'000'000));

// Provider tokens and the expiration cases count in whole seconds since the epoch; a fraction of a
// second would be cut off.
std::int64_t seconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// GoogleTest builds a new fixture for each test, so keys, devices and the connection's token never
// leak from one test to another. Within one test they do carry over from send to send.
class ProviderRequestHandlerTest : public ::testing::Test {
  protected:
    // Each step is asserted before its result is used, since dereferencing a failed result would
    // be invalid. A fatal failure here also keeps the test body from running with a half-built
    // fixture.
    void SetUp() override {
        const auto added =
            keys_.add("LOCALKEY01", "CORVANETM1", test::testPkiDir() / "provider.pub.pem");
        ASSERT_TRUE(added) << added.error().message;
        auto key = providerapi::SigningKey::fromPkcs8File(test::testPkiDir() / "provider.p8");
        ASSERT_TRUE(key) << key.error().message;
        signingKey_ = std::move(*key);
        auto devices = DeviceRegistry::open(std::nullopt);
        ASSERT_TRUE(devices);
        // The registry only exists once open() has succeeded, so the member is an optional that is
        // filled here by a move.
        devices_.emplace(std::move(*devices));
        deviceToken_ = devices_->registerDevice("device-1", "dev.corvane.Corvane").deviceToken;
    }

    // Key id and team must be the pair that SetUp added to keys_, and the signature must fit that
    // key's public half. Only the issue time varies between callers.
    std::string tokenIssuedAt(Clock::time_point time) {
        return providerapi::makeProviderToken(signingKey_, "LOCALKEY01", "CORVANETM1",
                                              seconds(time));
    }

    // The order of the headers matters: tests overwrite the topic as headers[1] and the push type
    // as headers[2]. Put new headers at the end, as the tests do with emplace_back, or those
    // indexes will point at the wrong header.
    ProviderRequest push(const std::string& providerToken) const {
        return ProviderRequest{"POST",
                               "/3/device/" + deviceToken_,
                               {{"authorization", "bearer " + providerToken},
                                {"apns-topic", "dev.corvane.Corvane"},
                                {"apns-push-type", "alert"}},
                               R"({"aps":{"alert":"hi"}})",
                               21};
    }

    // Sends `request` at `now` on a connection of `environment` whose token is `connection`,
    // and keeps the token the connection has afterwards.
    ProviderOutcome send(const ProviderRequest& request, Clock::time_point now,
                         Environment environment = Environment::development) {
        auto outcome = handleProviderRequest(
            request, ProviderRequestContext{keys_, *devices_, connection_, now,
                                            "00000000-0000-4000-8000-000000000000", environment});
        // A refused request brings no accepted token and must leave the earlier one in place.
        // Assigning without this check would empty the connection after a refusal, and the
        // twenty-minute test could no longer compare its later token with the first.
        if (outcome.acceptedToken) {
            connection_ = outcome.acceptedToken;
        }
        return outcome;
    }

    TrustedKeys keys_;
    providerapi::SigningKey signingKey_;
    std::optional<DeviceRegistry> devices_;
    std::string deviceToken_;
    // Empty until a request's provider token is accepted, which is how tests tell a connection
    // that has authenticated from one that has not.
    std::optional<ConnectionToken> connection_;
};

TEST_F(ProviderRequestHandlerTest, AcceptedPushCarriesTheNotificationToDeliver) {
    auto request = push(tokenIssuedAt(kStart));
    // One hour after kStart: 1700000000 + 3600. It is well within thirty days, so no shortening of
    // the storage time is involved.
    request.headers.emplace_back("apns-expiration", "1700003600");
    request.headers.emplace_back("apns-collapse-id", "score");
    const auto outcome = send(request, kStart);

    EXPECT_EQ(outcome.response.status, 200);
    EXPECT_EQ(outcome.response.body(), "");
    EXPECT_TRUE(outcome.authenticated);
    ASSERT_TRUE(outcome.notification);
    EXPECT_EQ(outcome.deviceToken, deviceToken_);
    // The request has no apns-id header, so the notification takes the id that send() puts in the
    // context. In the same way, the priority of 10 below comes without any apns-priority header.
    EXPECT_EQ(outcome.notification->apnsId, "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(outcome.notification->priority, 10);
    EXPECT_EQ(outcome.notification->expiration, 1700003600);
    EXPECT_EQ(outcome.notification->collapseId, "score");
    EXPECT_EQ(outcome.notification->payload, R"({"aps":{"alert":"hi"}})");
}

TEST_F(ProviderRequestHandlerTest, ATokenIsKnownOnlyInTheEnvironmentItWasIssuedIn) {
    std::string productionToken;
    // The registry hands over the new device through a callback, so the token has to be copied out
    // of it.
    devices_->createVirtualDevice("dev.corvane.Corvane", "production", 5,
                                  [&](const DeviceRegistry::Created& created) {
                                      productionToken = created.record.deviceToken;
                                  });
    // Proves that the callback has already run and given a full token. With an empty string the
    // production rows below would fail for a misleading reason.
    ASSERT_EQ(productionToken.size(), 64U);
    // Each token is tried on both kinds of connection. The crossed rows show that a token from the
    // other environment is answered just like an unknown one, with BadDeviceToken and not with a
    // reason of its own.
    const struct {
        std::string deviceToken;
        Environment connection;
        int status;
        std::string reason;
    } cases[] = {
        {deviceToken_, Environment::development, 200, ""},
        {deviceToken_, Environment::production, 400, "BadDeviceToken"},
        {productionToken, Environment::production, 200, ""},
        {productionToken, Environment::development, 400, "BadDeviceToken"},
    };
    // One provider token serves the whole table. The connection keeps it after the first row, so
    // the later rows present the token it already holds and only the device token and environment
    // differ.
    const auto providerToken = tokenIssuedAt(kStart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceToken + " on " + std::string(environmentName(c.connection)));
        auto request = push(providerToken);
        request.path = "/3/device/" + c.deviceToken;
        const auto outcome = send(request, kStart, c.connection);
        EXPECT_EQ(outcome.response.status, c.status);
        EXPECT_EQ(outcome.response.reason, c.reason);
        EXPECT_EQ(outcome.notification.has_value(), c.status == 200);
    }
}

// Keys limited to an environment or to topics, each signing with the test's provider key.
TEST_F(ProviderRequestHandlerTest, AKeyPushesOnlyInItsEnvironmentAndToItsTopics) {
    // An empty environment or an empty topic list sets no limit. PRODKEY001 may push to any topic
    // but only in production, APPKEY0001 in either environment but only to its two topics, and
    // PRODAPP001 is bound by both limits.
    const struct {
        std::string keyId;
        KeyScope scope;
    } keys[] = {
        {"PRODKEY001", {Environment::production, {}}},
        {"DEVKEY0001", {Environment::development, {}}},
        {"APPKEY0001", {std::nullopt, {"dev.other.App", "dev.corvane.Corvane"}}},
        {"OTHERKEY01", {std::nullopt, {"dev.other.App"}}},
        {"PRODAPP001", {Environment::production, {"dev.other.App"}}},
    };
    for (const auto& key : keys) {
        // Every key id is registered with the same public key, so any of them verifies what
        // signingKey_ signs. The key id in the token alone decides which scope applies, and a
        // refusal below cannot come from a bad signature.
        const auto added =
            keys_.add(key.keyId, "CORVANETM1", test::testPkiDir() / "provider.pub.pem", key.scope);
        ASSERT_TRUE(added) << added.error().message;
    }
    std::string productionToken;
    devices_->createVirtualDevice("dev.corvane.Corvane", "production", 5,
                                  [&](const DeviceRegistry::Created& created) {
                                      productionToken = created.record.deviceToken;
                                  });
    const auto voipToken =
        devices_->registerDevice("device-1", "dev.corvane.Corvane.voip").deviceToken;
    const auto production = Environment::production;
    const auto development = Environment::development;
    // LOCALKEY01 was added in SetUp without a scope and is the control: it passes in both
    // environments. The other rows check one limit at a time, except for PRODAPP001 in
    // development, which breaks both and so shows which check answers first.
    const struct {
        std::string keyId;
        Environment connection;
        std::string topic;
        std::string pushType;
        int status;
        std::string reason;
    } cases[] = {
        {"LOCALKEY01", development, "dev.corvane.Corvane", "alert", 200, ""},
        {"LOCALKEY01", production, "dev.corvane.Corvane", "alert", 200, ""},
        {"PRODKEY001", production, "dev.corvane.Corvane", "alert", 200, ""},
        {"PRODKEY001", development, "dev.corvane.Corvane", "alert", 403,
         "BadEnvironmentKeyInToken"},
        {"DEVKEY0001", development, "dev.corvane.Corvane", "alert", 200, ""},
        {"DEVKEY0001", production, "dev.corvane.Corvane", "alert", 403, "BadEnvironmentKeyInToken"},
        {"APPKEY0001", development, "dev.corvane.Corvane", "alert", 200, ""},
        // A topic names the app; its push type's suffix does not change whose it is.
        {"APPKEY0001", development, "dev.corvane.Corvane.voip", "voip", 200, ""},
        {"OTHERKEY01", development, "dev.corvane.Corvane", "alert", 400, "TopicDisallowed"},
        {"OTHERKEY01", production, "dev.corvane.Corvane.voip", "voip", 400, "TopicDisallowed"},
        // The environment is refused first, with the provider token.
        {"PRODAPP001", development, "dev.corvane.Corvane", "alert", 403,
         "BadEnvironmentKeyInToken"},
        {"PRODAPP001", production, "dev.corvane.Corvane", "alert", 400, "TopicDisallowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyId + " on " + std::string(environmentName(c.connection)) + " to " +
                     c.topic);
        // Every row brings a different token with the same issue time. If the previous row's token
        // stayed on the connection, the new one could be refused as a too early update, and the
        // result would depend on the order of the rows.
        connection_.reset();  // a connection of its own
        auto request = push(
            providerapi::makeProviderToken(signingKey_, c.keyId, "CORVANETM1", seconds(kStart)));
        // The production token was created for the plain app topic, yet one production row sends a
        // voip push to it. That row expects TopicDisallowed and not DeviceTokenNotForTopic, so the
        // key's topics are checked before the device token's topic.
        request.path = "/3/device/" + (c.connection == production ? productionToken
                                       : c.pushType == "voip"     ? voipToken
                                                                  : deviceToken_);
        request.headers[1].second = c.topic;
        request.headers[2].second = c.pushType;
        const auto outcome = send(request, kStart, c.connection);
        EXPECT_EQ(outcome.response.status, c.status);
        EXPECT_EQ(outcome.response.reason, c.reason);
        // In this table 403 stands only for the wrong environment, which counts against the
        // provider token itself. TopicDisallowed is a 400: the token was accepted, the request
        // counts as authenticated and the connection keeps the token.
        EXPECT_EQ(outcome.providerTokenRefused, c.status == 403);
        EXPECT_EQ(outcome.authenticated, c.status != 403);
        EXPECT_EQ(connection_.has_value(), c.status != 403) << "the token is the connection's";
    }
}

TEST_F(ProviderRequestHandlerTest, AnExpirationBeyondThirtyDaysIsStoredForThirtyDays) {
    const auto start = seconds(kStart);
    constexpr std::int64_t kDay = 24 * 3600;
    // storedUntil is 0 when the expiration needs no shortening. Thirty days are 2592000 seconds,
    // so the limit is 1702592000: that exact value is left alone, while 1702592001 is stored only
    // until 1702592000. The last row does not fit in 32 bits, so it also checks that the header is
    // read as a wider number.
    const struct {
        std::int64_t expiration;
        std::int64_t storedUntil;
    } cases[] = {
        {0, 0},
        {start + 30 * kDay, 0},
        {start + 30 * kDay + 1, start + 30 * kDay},
        {9'300'000'000, start + 30 * kDay},
    };
    const auto providerToken = tokenIssuedAt(kStart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiration);
        auto request = push(providerToken);
        request.headers.emplace_back("apns-expiration", std::to_string(c.expiration));
        const auto outcome = send(request, kStart);
        ASSERT_TRUE(outcome.notification);
        EXPECT_EQ(outcome.notification->expiration, c.expiration) << "the device sees it as sent";
        EXPECT_EQ(outcome.notification->storedUntil, c.storedUntil);
    }
}

// A typed push needs its topic's suffix, and a token registered for that typed topic.
TEST_F(ProviderRequestHandlerTest, TypedPushesNeedTheirTopicSuffixAndATokenForIt) {
    // The rows separate two checks. A topic without the suffix of its push type gives BadTopic,
    // even when the device token was registered for exactly that topic, as in the liveactivity
    // push to the widgets topic. A right topic with the app's plain token gives
    // DeviceTokenNotForTopic.
    const struct {
        std::string pushType;
        std::string topic;
        bool appToken;  // to the app's own token, not one for the typed topic
        int status;
        std::string reason;
    } cases[] = {
        {"widgets", "dev.corvane.Corvane.push-type.widgets", false, 200, ""},
        {"widgets", "dev.corvane.Corvane.push-type.widgets", true, 400, "DeviceTokenNotForTopic"},
        {"widgets", "dev.corvane.Corvane", true, 400, "BadTopic"},
        {"liveactivity", "dev.corvane.Corvane.push-type.liveactivity", false, 200, ""},
        {"liveactivity", "dev.corvane.Corvane.push-type.liveactivity", true, 400,
         "DeviceTokenNotForTopic"},
        {"liveactivity", "dev.corvane.Corvane.push-type.widgets", false, 400, "BadTopic"},
        {"voip", "dev.corvane.Corvane.voip", false, 200, ""},
        {"voip", "dev.corvane.Corvane.voip", true, 400, "DeviceTokenNotForTopic"},
        {"alert", "dev.corvane.Corvane", true, 200, ""},
        {"gadgets", "dev.corvane.Corvane", true, 400, "InvalidPushType"},
    };
    const auto providerToken = tokenIssuedAt(kStart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pushType + " to " + c.topic + (c.appToken ? " on the app's token" : ""));
        auto request = push(providerToken);
        if (!c.appToken) {
            // Registers the same device again for the row's topic, which gives a token that
            // matches the topic even where the topic is wrong for the push type. BadTopic can then
            // only come from the type and topic not fitting together.
            request.path = "/3/device/" + devices_->registerDevice("device-1", c.topic).deviceToken;
        }
        request.headers[1].second = c.topic;
        request.headers[2].second = c.pushType;
        const auto outcome = send(request, kStart);
        EXPECT_EQ(outcome.response.status, c.status);
        EXPECT_EQ(outcome.response.reason, c.reason);
        // Refused rows have no notification to look into; the status check above already fails if
        // an accepted row should be a refused one.
        if (outcome.notification) {
            EXPECT_EQ(outcome.notification->pushType, c.pushType);
        }
    }
    EXPECT_TRUE(isPushTypeName("widgets"));
}

TEST_F(ProviderRequestHandlerTest, TokensChangedThroughTheTestingApiAreAnsweredAsTheyStand) {
    std::string heldToken;
    devices_->createVirtualDevice(
        "dev.corvane.Corvane", "development", 5,
        [&](const DeviceRegistry::Created& created) { heldToken = created.record.deviceToken; });
    ASSERT_EQ(heldToken.size(), 64U);
    const auto providerToken = tokenIssuedAt(kStart);
    // Sends the same provider token each time, so changes in the answers come from the state of
    // the device token alone.
    const auto pushTo = [&](const std::string& deviceToken) {
        auto request = push(providerToken);
        request.path = "/3/device/" + deviceToken;
        return send(request, kStart);
    };

    const auto accepted = pushTo(heldToken);
    EXPECT_EQ(accepted.response.status, 200);
    EXPECT_TRUE(accepted.virtualDevice);
    // The counterpart of the check above: a token from registerDevice is not marked as virtual,
    // although it is pushed to in the same way.
    EXPECT_FALSE(pushTo(deviceToken_).virtualDevice);

    // The time given to retire() comes back unchanged as the timestamp in the body, in
    // milliseconds. The two values differ by one, so an answer that kept the time of the earlier
    // retirement would be noticed.
    const struct {
        DeviceRegistry::Retirement how;
        std::int64_t at;
        std::string body;
    } cases[] = {
        {DeviceRegistry::Retirement::expired, 1700000000001,
         R"({"reason":"ExpiredToken","timestamp":1700000000001})"},
        // A removal answers as a device's own reset does, whatever came before it.
        {DeviceRegistry::Retirement::removed, 1700000000002,
         R"({"reason":"Unregistered","timestamp":1700000000002})"},
    };
    // Both kinds of token go through both changes in table order, so each removal falls on a token
    // that has already expired and has to replace that state.
    for (const auto& token : {heldToken, deviceToken_}) {
        for (const auto& c : cases) {
            bool done = false;
            // retire() returns whether it knows the token, and reports the outcome through the
            // callback, where an empty text means success. The flag is needed because the
            // expectation inside the callback would check nothing if it were never called.
            ASSERT_TRUE(devices_->retire(token, c.how, c.at, [&](const std::string& error) {
                EXPECT_EQ(error, "");
                done = true;
            }));
            ASSERT_TRUE(done);
            const auto refused = pushTo(token);
            EXPECT_EQ(refused.response.status, 410);
            EXPECT_EQ(refused.response.body(), c.body);
            EXPECT_FALSE(refused.notification);
        }
    }
    // For a token the registry does not know, retire() returns false and must not call back, so a
    // caller must not wait for the callback in that case.
    EXPECT_FALSE(
        devices_->retire(std::string(64, 'f'), DeviceRegistry::Retirement::removed, 1,
                         [](const std::string&) { FAIL() << "not for an unknown token"; }));

    // Undoing the changes treats the two tokens differently. The registered one works again
    // despite its removal, while the virtual device was itself a testing change and disappears, so
    // its token is now unknown (BadDeviceToken) and no longer answered with 410.
    bool reset = false;
    devices_->resetTestingChanges([&](const std::string& error) {
        EXPECT_EQ(error, "");
        reset = true;
    });
    ASSERT_TRUE(reset);
    EXPECT_EQ(pushTo(deviceToken_).response.status, 200);
    EXPECT_EQ(pushTo(heldToken).response.reason, "BadDeviceToken");
}

TEST_F(ProviderRequestHandlerTest, TokenIsCheckedOnceAndReusedUntilItExpires) {
    const auto token = tokenIssuedAt(kStart);
    ASSERT_EQ(send(push(token), kStart).response.status, 200);
    ASSERT_TRUE(connection_);

    // Not verified again: even with its key gone from the trusted set, the connection's
    // stored result answers for the same token.
    keys_ = TrustedKeys{};
    EXPECT_EQ(send(push(token), kStart + 30min).response.status, 200);

    // The stored result is still checked for age: 3601 seconds after issue it no longer counts.
    // The trusted set is still empty here, so the expiry is found from what the connection holds.
    const auto expired = send(push(token), kStart + 1h + 1s);
    EXPECT_EQ(expired.response.status, 403);
    EXPECT_EQ(expired.response.reason, "ExpiredProviderToken");
    EXPECT_FALSE(expired.authenticated);
    EXPECT_FALSE(expired.validProviderToken);
}

TEST_F(ProviderRequestHandlerTest, NewTokenWithinTwentyMinutesIsRefusedButLaterAccepted) {
    ASSERT_EQ(send(push(tokenIssuedAt(kStart)), kStart).response.status, 200);

    // This token is fresh and correctly signed; it is refused only because the connection took its
    // present token 19 minutes earlier.
    const auto early = send(push(tokenIssuedAt(kStart + 19min)), kStart + 19min);
    EXPECT_EQ(early.response.status, 429);
    EXPECT_EQ(early.response.reason, "TooManyProviderTokenUpdates");
    // Refused as too soon, yet signed by a trusted key: not a refusal anyone could cause.
    EXPECT_TRUE(early.validProviderToken);
    // The refused token must not replace the accepted one, or its later issue time would become
    // the start of the next wait.
    EXPECT_EQ(connection_->issuedAt, seconds(kStart));

    // The wait counts from the last accepted token, not from the last attempt. This one comes 21
    // minutes after the first token but only 2 minutes after the refused one, and it still passes.
    const auto later = send(push(tokenIssuedAt(kStart + 21min)), kStart + 21min);
    EXPECT_EQ(later.response.status, 200);
    EXPECT_EQ(connection_->issuedAt, seconds(kStart + 21min));
}

TEST_F(ProviderRequestHandlerTest, TokenFromTheFutureIsInvalid) {
    // Issued ten minutes ahead of the server's clock, with a good key and signature, so the issue
    // time is the only thing wrong. The token must not be stored either.
    const auto outcome = send(push(tokenIssuedAt(kStart + 10min)), kStart);
    EXPECT_EQ(outcome.response.status, 403);
    EXPECT_EQ(outcome.response.reason, "InvalidProviderToken");
    EXPECT_FALSE(outcome.validProviderToken);
    EXPECT_FALSE(connection_);
}

TEST_F(ProviderRequestHandlerTest, RequestRefusedBeforeItsTokenIsReadShowsNoValidToken) {
    auto request = push(tokenIssuedAt(kStart));
    // push() already sets this header. The same value a second time is still a duplicate, so the
    // refusal does not depend on the two values disagreeing.
    request.headers.emplace_back("apns-topic", "dev.corvane.Corvane");
    const auto outcome = send(request, kStart);
    EXPECT_EQ(outcome.response.reason, "DuplicateHeaders");
    // The device token from the path is reported even though the request was refused before its
    // provider token was looked at.
    EXPECT_EQ(outcome.deviceToken, deviceToken_);
    EXPECT_FALSE(outcome.validProviderToken);
}

TEST_F(ProviderRequestHandlerTest, RequestRefusedAfterAuthenticationStillOpensTheConnection) {
    auto request = push(tokenIssuedAt(kStart));
    // Only the priority is wrong, and it is judged after the provider token. The sender has proved
    // who it is, so the connection keeps the token although nothing is delivered.
    request.headers.emplace_back("apns-priority", "7");
    const auto outcome = send(request, kStart);
    EXPECT_EQ(outcome.response.status, 400);
    EXPECT_EQ(outcome.response.reason, "BadPriority");
    EXPECT_TRUE(outcome.authenticated);
    EXPECT_TRUE(outcome.validProviderToken);
    EXPECT_TRUE(connection_);
    EXPECT_FALSE(outcome.notification);
}

}  // namespace
}  // namespace corvane::pushd
