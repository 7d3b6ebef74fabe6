// The pieces of relayd's abuse limits that need no sockets: the in-memory token buckets, the
// client address behind trusted proxies, and the flags that set them.

#include <gtest/gtest.h>

#include <optional>

#include "ConfigResults.h"
#include "relayd/ClientAddress.h"
#include "relayd/Config.h"
#include "relayd/MemoryLimitStore.h"

namespace corvane::relayd {
namespace {

using testing::acceptedConfig;
using testing::configIn;
using testing::errorIn;

using namespace std::chrono_literals;
using Outcome = LimitVerdict::Outcome;

// Time moves only when a test calls advance(), so refills come out at known amounts and no test
// has to sleep.
class ManualClock {
  public:
    std::chrono::steady_clock::time_point now() const { return now_; }
    void advance(std::chrono::steady_clock::duration by) { now_ += by; }

  private:
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Turns the store's callback into a return value. The lambda writes to a local by reference, so it
// must run before take() returns. If no verdict came, the check fails and a default verdict is
// returned, so the caller can go on.
LimitVerdict takeNow(LimitStore& store, std::vector<Bucket> buckets) {
    std::optional<LimitVerdict> verdict;
    store.take(std::move(buckets), [&](LimitVerdict given) { verdict = given; });
    EXPECT_TRUE(verdict.has_value()) << "the memory store answers before take() returns";
    return verdict.value_or(LimitVerdict{});
}

// One token every 6 s. The 10.0 matters: 10 / 60 in integers would be 0.
constexpr BucketRule kTenPerMinuteBurstFive{.tokensPerSecond = 10.0 / 60, .burst = 5};
constexpr BucketRule kOnePerSecondBurstTwo{.tokensPerSecond = 1, .burst = 2};

class MemoryLimitStoreTest : public ::testing::Test {
  protected:
    ManualClock clock_;
    // The store reads clock_ through this lambda, so clock_ must stay declared above store_:
    // members are built in order and destroyed in reverse.
    MemoryLimitStore store_{[this] { return clock_.now(); }};
};

TEST_F(MemoryLimitStoreTest, BurstThenRefusedWithTheWaitUntilTheNextToken) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(takeNow(store_, {{"device:a", kTenPerMinuteBurstFive}}).outcome, Outcome::allowed)
            << i;
    }
    // The clock has not moved since the first send, so nothing has refilled and the whole 6 s are
    // still to wait.
    const auto refused = takeNow(store_, {{"device:a", kTenPerMinuteBurstFive}});
    EXPECT_EQ(refused.outcome, Outcome::limited);
    EXPECT_EQ(refused.retryAfter, 6s);  // one token every 6 s
    // Another key has a bucket of its own.
    EXPECT_EQ(takeNow(store_, {{"device:b", kTenPerMinuteBurstFive}}).outcome, Outcome::allowed);

    // 5.9 s at a sixth of a token per second gives about 0.98 token, less than the one a send
    // needs. The missing 0.1 s is reported as 1 s.
    clock_.advance(5900ms);
    const auto stillEmpty = takeNow(store_, {{"device:a", kTenPerMinuteBurstFive}});
    EXPECT_EQ(stillEmpty.outcome, Outcome::limited);
    EXPECT_EQ(stillEmpty.retryAfter, 1s) << "rounded up, never 0";
    // This completes the 6 s counted from the emptying of the bucket. The refused sends in between
    // must neither take a part of a token nor restart the wait.
    clock_.advance(100ms);
    EXPECT_EQ(takeNow(store_, {{"device:a", kTenPerMinuteBurstFive}}).outcome, Outcome::allowed);
    EXPECT_EQ(takeNow(store_, {{"device:a", kTenPerMinuteBurstFive}}).outcome, Outcome::limited);
}

TEST_F(MemoryLimitStoreTest, RefillStopsAtTheBurst) {
    takeNow(store_, {{"address:x", kOnePerSecondBurstTwo}});
    // An hour would add 3600 tokens to the one left; the cap keeps the bucket at 2, so the third
    // send below is refused.
    clock_.advance(1h);
    EXPECT_EQ(takeNow(store_, {{"address:x", kOnePerSecondBurstTwo}}).outcome, Outcome::allowed);
    EXPECT_EQ(takeNow(store_, {{"address:x", kOnePerSecondBurstTwo}}).outcome, Outcome::allowed);
    EXPECT_EQ(takeNow(store_, {{"address:x", kOnePerSecondBurstTwo}}).outcome, Outcome::limited);
}

TEST_F(MemoryLimitStoreTest, AnEmptyBucketTakesNothingFromTheOthers) {
    // The order matters: emptyBucket is an index into this list, so 1 means the device bucket.
    const std::vector<Bucket> both{{"address:x", kOnePerSecondBurstTwo},
                                   {"device:a", {.tokensPerSecond = 1, .burst = 1}}};
    EXPECT_EQ(takeNow(store_, both).outcome, Outcome::allowed);
    const auto refused = takeNow(store_, both);
    EXPECT_EQ(refused.outcome, Outcome::limited);
    EXPECT_EQ(refused.emptyBucket, 1U);
    // The address bucket still holds the token the refused send did not use.
    EXPECT_EQ(takeNow(store_, {{"address:x", kOnePerSecondBurstTwo}}).outcome, Outcome::allowed);
    // The address bucket began with 2 tokens and the first send took one. Exactly one was left,
    // and the line above used it.
    EXPECT_EQ(takeNow(store_, {{"address:x", kOnePerSecondBurstTwo}}).outcome, Outcome::limited);
}

// A client over its address limit naming a new device token in each send must not make the
// store hold a bucket per token: refused sends leave the store as they found it.
TEST_F(MemoryLimitStoreTest, RefusedSendsCreateNoBucket) {
    // One send empties such a bucket for 60 s, and the clock stands still throughout the loop
    // below.
    const BucketRule oneAtOnce{.tokensPerSecond = 1.0 / 60, .burst = 1};
    const auto send = [&](const std::string& device) {
        return takeNow(store_, {{"address:x", oneAtOnce}, {"device:" + device, oneAtOnce}});
    };
    ASSERT_EQ(send("first").outcome, Outcome::allowed);
    ASSERT_EQ(store_.size(), 2U);
    for (int i = 0; i < 3000; ++i) {
        const auto refused = send(std::to_string(i));
        ASSERT_EQ(refused.outcome, Outcome::limited) << i;
        // Index 0 is the address bucket: it refuses although the new device's own bucket would
        // have been full.
        ASSERT_EQ(refused.emptyBucket, 0U) << i;
    }
    EXPECT_EQ(store_.size(), 2U);

    // An empty device bucket refuses a send from an address with tokens to spare: the address
    // bucket is not created for it either.
    EXPECT_EQ(takeNow(store_, {{"address:y", oneAtOnce}, {"device:first", oneAtOnce}}).emptyBucket,
              1U);
    EXPECT_EQ(store_.size(), 2U);
    // Once the address refills, a send to a new device creates its bucket as before.
    clock_.advance(60s);
    EXPECT_EQ(send("later").outcome, Outcome::allowed);
    // These are address:x, device:first and device:later. device:first is full again after 60 s
    // but still counts, as a full bucket is not dropped at once.
    EXPECT_EQ(store_.size(), 3U);
}

TEST_F(MemoryLimitStoreTest, RefilledBucketsAreSweptSoManyKeysDoNotStay) {
    // Each key spends one of its two tokens. While the clock stands still none of these buckets is
    // full, so none can be dropped without forgetting a spent token.
    for (int i = 0; i < 5000; ++i) {
        takeNow(store_, {{"device:" + std::to_string(i), kOnePerSecondBurstTwo}});
    }
    EXPECT_GT(store_.size(), 1000U);
    clock_.advance(3s);  // every bucket is full again
    // Only calls to take() give the store a chance to sweep, so new keys have to drive it.
    // Dropping a full bucket loses nothing, since a new key starts with a full burst too.
    for (int i = 0; i < 4000; ++i) {
        takeNow(store_, {{"other:" + std::to_string(i), kOnePerSecondBurstTwo}});
    }
    // The 4000 new buckets each lack a token and must stay, so this bound leaves no room for even
    // one old bucket.
    EXPECT_LE(store_.size(), 4000U) << "the 5000 full buckets are gone";
}

TEST(ClientAddress, ForwardedForCountsOnlyFromATrustedProxy) {
    const auto proxies = TrustedProxies::parse("10.0.0.0/8, 192.168.1.7,fd00::/8");
    ASSERT_TRUE(proxies);
    const auto address = [](const char* text) { return boost::asio::ip::make_address(text); };
    struct Case {
        const char* peer;
        std::vector<std::string_view> forwardedFor;
        const char* client;
    };
    const std::vector<Case> cases{
        {"203.0.113.5", {"198.51.100.1"}, "203.0.113.5"},  // not a proxy: its header is ignored
        {"10.1.2.3", {}, "10.1.2.3"},                      // a proxy that names no one
        {"10.1.2.3", {"198.51.100.1"}, "198.51.100.1"},
        // The client's own entries come first; the proxy appends what it saw, on the right.
        {"10.1.2.3", {"1.1.1.1, 198.51.100.1"}, "198.51.100.1"},
        {"10.1.2.3", {"198.51.100.1, 192.168.1.7"}, "198.51.100.1"},  // two proxies in a row
        {"10.1.2.3", {"1.1.1.1", "198.51.100.1"}, "198.51.100.1"},    // two header fields
        {"10.1.2.3", {"1.1.1.1, garbage"}, "10.1.2.3"},  // garbage ends the walk at the proxy
        {"::ffff:10.1.2.3", {"198.51.100.1"}, "198.51.100.1"},  // IPv4 on a dual-stack socket
        {"fd00::1", {"2001:db8::1"}, "2001:db8::1"},
        {"10.1.2.3", {"10.9.9.9"}, "10.9.9.9"},  // only proxies: the farthest one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clientAddress(address(c.peer), c.forwardedFor, *proxies), address(c.client))
            << c.peer;
    }
    // Prefixes longer than the address (32 bits for IPv4, 128 for IPv6), an empty prefix, text
    // after the number and a non-address must each be refused.
    for (const auto* bad : {"10.0.0.0/33", "nonsense", "10.0.0.1/", "::1/129", "10.0.0.1/8x"}) {
        EXPECT_FALSE(TrustedProxies::parse(bad)) << bad;
    }
}

TEST(ClientAddress, AnIpv6ClientIsLimitedByItsSlash64) {
    const auto key = [](const char* text) {
        return clientBucketKey(boost::asio::ip::make_address(text));
    };
    // Only the last 64 bits differ. A single host can often use many addresses within its /64, and
    // a bucket for each would multiply its limit.
    EXPECT_EQ(key("2001:db8:1:2:aaaa::1"), key("2001:db8:1:2:bbbb::9"));
    EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
    // A mapped address must be turned into IPv4 before any cut to 64 bits: those bits are zero in
    // every mapped address, so all IPv4 clients would share one bucket.
    EXPECT_EQ(key("::ffff:198.51.100.1"), key("198.51.100.1"));
    EXPECT_NE(key("198.51.100.1"), key("198.51.100.2"));
}

std::vector<std::string> required() {
    return {"--cert", "c.pem",    "--key", "k.pem",     "--key-file",
            "p.p8",   "--key-id", "KEY1",  "--team-id", "TEAM1"};
}

// Variables come from the map alone, so the environment of the machine running the tests cannot
// change a result. A name not in the map reads as unset, not as empty.
ConfigResult parse(std::vector<std::string> extra,
                   std::map<std::string, std::string> environment = {}) {
    auto arguments = required();
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return parseConfig(arguments, [&](const std::string& name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    });
}

TEST(ServerSettingsFlags, DefaultsFlagsAndVariables) {
    const auto defaults = acceptedConfig(parse({})).server;
    ASSERT_TRUE(defaults.limits.perDevice && defaults.limits.perAddress);
    // The flag counts per minute but the rule holds tokens per second, hence the factor of 60.
    EXPECT_DOUBLE_EQ(defaults.limits.perDevice->tokensPerSecond * 60, 10);
    EXPECT_DOUBLE_EQ(defaults.limits.perDevice->burst, 5);
    EXPECT_DOUBLE_EQ(defaults.limits.perAddress->tokensPerSecond * 60, 60);
    EXPECT_TRUE(defaults.trustedProxies.empty());

    // Flags are given both as two arguments and with "=". The device limit is set by flag and by
    // variable, while the burst and the connection limit come from variables only.
    const auto set = acceptedConfig(parse({"--limit-per-device", "30", "--limit-per-address=0",
                                           "--header-timeout", "5", "--max-connections-per-address",
                                           "8", "--trusted-proxy", "127.0.0.1"},
                                          {{"RELAYD_LIMIT_PER_DEVICE_BURST", "2"},
                                           {"RELAYD_MAX_CONNECTIONS", "99"},
                                           {"RELAYD_LIMIT_PER_DEVICE", "1"}}))
                         .server;
    ASSERT_TRUE(set.limits.perDevice);
    // 30 a minute is 0.5 a second; the variable's 1 would have given 1/60.
    EXPECT_DOUBLE_EQ(set.limits.perDevice->tokensPerSecond, 0.5) << "the flag wins";
    EXPECT_DOUBLE_EQ(set.limits.perDevice->burst, 2);
    EXPECT_FALSE(set.limits.perAddress) << "0 switches the limit off";
    EXPECT_EQ(set.timeouts.header, std::chrono::milliseconds(5000));
    EXPECT_EQ(set.maxConnections, 99U);
    EXPECT_EQ(set.maxConnectionsPerAddress, 8U);
    EXPECT_TRUE(set.trustedProxies.contains(boost::asio::ip::make_address("127.0.0.1")));
}

TEST(ServerSettingsFlags, BadValuesNameTheFlag) {
    // Zero is refused for the burst, the connection limit and the idle timeout, unlike for
    // --limit-per-address, where it means no limit. A trusted proxy must be an address, not a host
    // name.
    for (const auto& [flag, value] : std::vector<std::pair<std::string, std::string>>{
             {"--limit-per-device", "-1"},
             {"--limit-per-device", "ten"},
             {"--limit-per-device-burst", "0"},
             {"--limit-per-address", "1e3"},
             {"--max-connections", "0"},
             {"--max-connections-per-address", ""},
             {"--idle-timeout", "0"},
             {"--handshake-timeout", "99999999"},
             {"--trusted-proxy", "proxy.example"},
         }) {
        const auto result = parse({flag, value});
        const auto* error = errorIn(result);
        ASSERT_NE(error, nullptr) << flag << " " << value;
        // Searching backwards from position 0 matches only at the start. The colon keeps a message
        // about --limit-per-device-burst from passing for --limit-per-device.
        EXPECT_EQ(error->message.rfind(flag + ":", 0), 0U) << error->message;
    }
}

}  // namespace
}  // namespace corvane::relayd
