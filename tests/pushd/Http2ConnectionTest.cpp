#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "Http2TestClient.h"
#include "PushdFixture.h"

// The provider connection as HTTP/2 frames: what pushd advertises, what it does with a client
// that goes beyond it, and how it ends the connection when it stops.

namespace corvane::pushd::testing {
namespace {

class Http2Connection : public PushdFixture {
  protected:
    std::unique_ptr<Http2TestClient> connect() {
        return std::make_unique<Http2TestClient>(pushd_->providerPort(),
                                                 test::testPkiDir() / "ca.pem", 1000);
    }
};

std::string reasonOf(const Http2TestClient::Stream& stream) {
    const auto body = nlohmann::json::parse(stream.body, nullptr, false);
    return body.is_object() && body.contains("reason") ? body["reason"].get<std::string>() : "";
}

TEST_F(Http2Connection, AHundredStreamsUntilAValidProviderTokenThenAThousand) {
    auto client = connect();
    // 101 requests in the first write, before pushd's SETTINGS have been read: the first,
    // without a provider token, is refused for it; the next 99 are answered; the one beyond the
    // hundred allowed is refused as a stream.
    auto withoutToken = alertPush(kNeverIssued, token_);
    withoutToken.headers.erase(withoutToken.headers.begin());
    const auto first = client->submit(withoutToken);
    std::vector<std::int32_t> within;
    for (int index = 0; index < 99; ++index) {
        within.push_back(client->submit(alertPush(kNeverIssued, token_)));
    }
    const auto beyond = client->submit(alertPush(kNeverIssued, token_));
    client->send();
    ASSERT_TRUE(client->runUntil([&] {
        return client->stream(beyond).closed &&
               std::all_of(within.begin(), within.end(),
                           [&](std::int32_t id) { return client->stream(id).closed; });
    }));
    EXPECT_EQ(client->stream(first).status, 403);
    EXPECT_EQ(reasonOf(client->stream(first)), "MissingProviderToken");
    for (const auto streamId : within) {
        EXPECT_EQ(reasonOf(client->stream(streamId)), "BadDeviceToken") << streamId;
    }
    EXPECT_TRUE(client->stream(beyond).resetByPeer);
    EXPECT_EQ(client->stream(beyond).errorCode, NGHTTP2_REFUSED_STREAM);
    EXPECT_EQ(client->stream(beyond).status, 0);
    ASSERT_TRUE(client->runUntil([&] { return client->streamLimitsReceived().size() == 2; }));
    EXPECT_EQ(client->streamLimitsReceived(), (std::vector<std::uint32_t>{100, 1000}));

    // 1000 requests open at once: every HEADERS frame reaches pushd before any body does.
    std::vector<std::int32_t> streams;
    for (int index = 0; index < 1000; ++index) {
        streams.push_back(client->submit(alertPush(kNeverIssued, token_), true));
    }
    client->send();
    for (const auto streamId : streams) {
        client->releaseBody(streamId);
    }
    ASSERT_TRUE(client->runUntil([&] {
        return std::all_of(streams.begin(), streams.end(),
                           [&](std::int32_t id) { return client->stream(id).closed; });
    }));
    for (const auto streamId : streams) {
        EXPECT_FALSE(client->stream(streamId).resetByPeer) << streamId;
        EXPECT_EQ(reasonOf(client->stream(streamId)), "BadDeviceToken") << streamId;
    }
    EXPECT_FALSE(client->goaway());
}

// The lines of `log` that hold `text`; a "\n" in `text` matches only at a line's end.
std::size_t linesHolding(const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += (line + "\n").find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A request pushd answers, and logs, after the ones before it on the connection.
constexpr const char* kSentinelId = "11111111-2222-4333-8444-555555555555";

ProviderCall sentinelPush(const std::string& providerToken) {
    auto call = alertPush(kNeverIssued, providerToken);
    call.headers.push_back(std::string("apns-id: ") + kSentinelId);
    return call;
}

// nghttp2's own words for a malformed header quote its value: pushd logs the code and the
// header's name instead, so neither a provider token nor a line feed reaches the log. The
// request is reset, as a malformed one must be.
TEST_F(Http2Connection, AMalformedHeaderIsLoggedByItsNameWithoutItsValue) {
    auto client = connect();
    // A trailing space makes the whole header invalid, and the token in it a secret to keep.
    auto spacedToken = alertPush(kNeverIssued, token_);
    spacedToken.headers.front() = "authorization: bearer " + token_ + " ";
    auto forged = alertPush(kNeverIssued, token_);
    forged.headers.push_back(
        "x-note: ok\npushd: push apns-id=FORGED status=200 token=- delivery=sent\x1b[2J");
    for (const auto& call : {spacedToken, forged}) {
        const auto streamId = client->submit(call);
        ASSERT_TRUE(client->waitUntilClosed(streamId));
        EXPECT_TRUE(client->stream(streamId).resetByPeer);
        EXPECT_EQ(client->stream(streamId).errorCode, NGHTTP2_PROTOCOL_ERROR);
    }
    const auto sentinel = client->submit(sentinelPush(token_));
    ASSERT_TRUE(client->waitUntilClosed(sentinel));
    ASSERT_TRUE(pushd_->waitForOutput(std::string("apns-id=") + kSentinelId));

    const auto log = pushd_->output();
    EXPECT_EQ(log.find(token_.substr(0, token_.find('.'))), std::string::npos) << log;
    EXPECT_EQ(log.find(token_.substr(token_.rfind('.') + 1)), std::string::npos) << log;
    EXPECT_EQ(log.find("FORGED"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(linesHolding(log,
                           "provider connection: HTTP/2 error -531 (Invalid HTTP header "
                           "field was received) in header authorization\n"),
              1U)
        << log;
    EXPECT_EQ(linesHolding(log, " in header x-note\n"), 1U) << log;
}

TEST_F(Http2Connection, HeaderErrorsAreLoggedAFewASecondPerConnection) {
    auto client = connect();
    // Authenticated first, so that the malformed requests below reach pushd in one write.
    const auto first = client->submit(alertPush(kNeverIssued, token_));
    ASSERT_TRUE(client->waitUntilClosed(first));
    ASSERT_TRUE(client->runUntil([&] { return client->streamLimitsReceived().size() == 2; }));

    std::vector<std::int32_t> streams;
    for (int index = 0; index < 20; ++index) {
        auto call = alertPush(kNeverIssued, token_);
        call.headers.push_back("x-bad-" + std::to_string(index) + ": trailing space ");
        streams.push_back(client->submit(call));
    }
    const auto sentinel = client->submit(sentinelPush(token_));
    client->send();
    ASSERT_TRUE(client->waitUntilClosed(sentinel));
    ASSERT_TRUE(client->runUntil([&] {
        return std::all_of(streams.begin(), streams.end(),
                           [&](std::int32_t id) { return client->stream(id).closed; });
    }));
    ASSERT_TRUE(pushd_->waitForOutput(std::string("apns-id=") + kSentinelId));

    const auto log = pushd_->output();
    EXPECT_EQ(linesHolding(log, "in header x-bad-"), 5U) << log;
    EXPECT_EQ(linesHolding(log, "more HTTP/2 errors; suppressed for a second"), 1U) << log;
}

TEST_F(Http2Connection, StopSendsGoawayAndAnswersTheRequestUnderWay) {
    auto client = connect();
    const auto first = client->submit(alertPush(kNeverIssued, token_));
    ASSERT_TRUE(client->waitUntilClosed(first));
    const auto underWay = client->submit(alertPush(kNeverIssued, token_), true);
    // Answered only once pushd has read the HEADERS of the request under way before it.
    const auto marker = client->submit(alertPush(kNeverIssued, token_));
    ASSERT_TRUE(client->waitUntilClosed(marker));
    ASSERT_FALSE(client->stream(underWay).closed);

    ASSERT_EQ(::kill(pushd_->pid(), SIGTERM), 0);
    ASSERT_TRUE(client->runUntil([&] { return client->goaway().has_value(); }));
    EXPECT_EQ(client->goaway()->errorCode, NGHTTP2_NO_ERROR);
    EXPECT_EQ(client->goaway()->lastStreamId, marker);
    EXPECT_EQ(client->goaway()->debugData, R"({"reason":"Shutdown"})");

    client->releaseBody(underWay);
    ASSERT_TRUE(client->waitUntilClosed(underWay));
    EXPECT_FALSE(client->stream(underWay).resetByPeer);
    EXPECT_EQ(reasonOf(client->stream(underWay)), "BadDeviceToken");
    EXPECT_TRUE(client->runUntil([&] { return client->ended(); }));
    EXPECT_EQ(pushd_->waitForExit(), 0) << pushd_->output();
    pushd_.reset();
}

}  // namespace
}  // namespace corvane::pushd::testing
