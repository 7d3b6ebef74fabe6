#include <gtest/gtest.h>

#include <future>

#include "FakePushTransport.h"
#include "relayd/ProviderTokenCache.h"
#include "relayd/PushForwarder.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// A clock the test moves by hand, and a signer that records each "iat" it signs.
class ProviderTokenCacheTest : public ::testing::Test {
  protected:
    system_clock::time_point now{std::chrono::seconds(1'700'000'000)};
    std::vector<std::int64_t> signedAt;
    ProviderTokenCache cache{[this](std::int64_t issuedAt) {
                                 signedAt.push_back(issuedAt);
                                 return "token-issued-at-" + std::to_string(issuedAt);
                             },
                             [this] { return now; }};

    std::int64_t seconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    }
};

TEST_F(ProviderTokenCacheTest, OneTokenIsReusedUntilItIsFiftyMinutesOld) {
    const auto first = cache.current();
    const auto start = seconds();
    now += 49min + 59s;
    EXPECT_EQ(cache.current(), first);
    now += 1s;
    const auto renewed = cache.current();
    EXPECT_NE(renewed, first);
    EXPECT_EQ(cache.current(), renewed);
    EXPECT_EQ(signedAt, (std::vector<std::int64_t>{start, start + 50 * 60}));
}

TEST_F(ProviderTokenCacheTest, ExpiryReportIsHonouredOnlyAfterTwentyMinutes) {
    const auto first = cache.current();
    now += 19min + 59s;
    EXPECT_FALSE(cache.renewAfterExpiry(first));
    EXPECT_EQ(cache.current(), first);
    EXPECT_EQ(signedAt.size(), 1u);

    now += 1s;
    EXPECT_TRUE(cache.renewAfterExpiry(first));
    const auto renewed = cache.current();
    EXPECT_NE(renewed, first);
    EXPECT_EQ(signedAt.back(), seconds());

    // A second request that still carried the old token retries with the new one; nothing
    // is signed for it.
    EXPECT_TRUE(cache.renewAfterExpiry(first));
    EXPECT_EQ(signedAt.size(), 2u);
    // The new token cannot be replaced at once.
    EXPECT_FALSE(cache.renewAfterExpiry(renewed));
}

TEST_F(ProviderTokenCacheTest, ReplacedSignerMakesTheCurrentTokenAtOnce) {
    const auto first = cache.currentToken();
    now += 1min;  // far sooner than any renewal
    std::vector<std::int64_t> signedByNewKey;
    cache.replaceSigner([&](std::int64_t issuedAt) {
        signedByNewKey.push_back(issuedAt);
        return "new-key-token-issued-at-" + std::to_string(issuedAt);
    });

    const auto replaced = cache.currentToken();
    EXPECT_EQ(replaced.text, "new-key-token-issued-at-" + std::to_string(seconds()));
    EXPECT_NE(replaced.signer, first.signer);
    EXPECT_EQ(cache.currentSigner(), replaced.signer);
    EXPECT_EQ(signedAt.size(), 1u);  // the old signer is never asked again
    // Reused like any token, and renewed by the new key after 50 minutes.
    now += 49min;
    EXPECT_EQ(cache.current(), replaced.text);
    now += 1min;
    EXPECT_EQ(cache.current(), "new-key-token-issued-at-" + std::to_string(seconds()));
    EXPECT_EQ(signedByNewKey.size(), 2u);
    // A request that carried the old key's token and was told it expired finds another current.
    EXPECT_TRUE(cache.renewAfterExpiry(first.text));
}

// The forwarder asks the cache before it sends a 403 ExpiredProviderToken back to the app.
TEST_F(ProviderTokenCacheTest, ForwarderRetriesAnExpiredTokenOnlyWhenRenewalIsAllowed) {
    testing::FakePushTransport transport([](const ProviderRequest&, std::size_t index) {
        return index < 2 ? testing::answered(403, "ExpiredProviderToken") : testing::answered(200);
    });
    PushForwarder forwarder(transport, cache, "dev.corvane.Corvane");
    const auto forward = [&] {
        std::promise<RelayAnswer> answer;
        forwarder.forward({"00ff", "{}"}, [&](RelayAnswer a) { answer.set_value(std::move(a)); });
        return answer.get_future().get();
    };

    const auto tooSoon = forward();  // the token is brand new
    EXPECT_EQ(tooSoon.status, 403u);
    EXPECT_EQ(tooSoon.body, R"({"reason":"ExpiredProviderToken"})");
    ASSERT_EQ(transport.requests().size(), 1u);

    now += 25min;
    const auto retried = forward();  // request 2 refused as expired, request 3 accepted
    EXPECT_EQ(retried.status, 200u);
    const auto requests = transport.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].providerToken, requests[0].providerToken);
    EXPECT_NE(requests[2].providerToken, requests[1].providerToken);
    EXPECT_EQ(requests[2].providerToken, "token-issued-at-" + std::to_string(seconds()));
}

}  // namespace
}  // namespace corvane::relayd
