/*
 * Drives RedisLimitStore against a Redis that can be stopped and restarted, a closed port and a
 * scripted server that misbehaves, and checks its verdicts and its outage reports. The fixture's
 * makeStore gives a store that fails open a fallback with a verdict of its own, so a test can tell
 * from the answer alone which side decided. takeNow turns the store's completion into a blocking
 * call, and StateReports collects the reports under a mutex because they may come from another
 * thread. The counters and reports must outlive the stores that write to them.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "ClosedPort.h"
#include "RedisServer.h"
#include "relayd/LimitStoreFromConfig.h"
#include "relayd/RedisLimitStore.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using Outcome = LimitVerdict::Outcome;

// What the stand-in for the in-memory store answers: a verdict Redis never gives.
constexpr std::chrono::seconds kFallbackRetryAfter{777};

// The outcome alone would not do, since Redis answers `limited` too. The buckets used with this
// check regain a token within 100 s (1 / 0.01), so a wait of 777 s cannot be Redis's.
bool answeredByFallback(const LimitVerdict& verdict) {
    return verdict.outcome == Outcome::limited && verdict.retryAfter == kFallbackRetryAfter;
}

// Stands in for the in-memory store: counts its takes and answers an unmistakable verdict.
class RecordingFallback : public LimitStore {
  public:
    // The store under test owns the fallback, so the count is shared with the test, which can read
    // it whatever becomes of the store.
    explicit RecordingFallback(std::shared_ptr<std::atomic<int>> takes)
        : takes_(std::move(takes)) {}
    void take(std::vector<Bucket>, Completion completion) override {
        ++*takes_;
        // Completes before take() returns, on the thread that called it.
        completion(LimitVerdict{.outcome = Outcome::limited, .retryAfter = kFallbackRetryAfter});
    }

  private:
    std::shared_ptr<std::atomic<int>> takes_;
};

// The degraded/healthy reports, in order.
class StateReports {
  public:
    // The callback keeps a plain pointer to this object, so the object has to outlive the store
    // that holds the callback.
    LimitsDegradedCallback callback() {
        return [this](bool degraded, const std::string& why) {
            const std::scoped_lock lock(mutex_);
            reports_.emplace_back(degraded, why);
            changed_.notify_all();
        };
    }
    // The reports once there are `count` of them (or what there is after the time-out).
    std::vector<std::pair<bool, std::string>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so reports that came earlier count. After the
        // time-out the list may be shorter than `count`, which is why callers check its size.
        changed_.wait_for(lock, 30s, [&] { return reports_.size() >= count; });
        return reports_;
    }
    // Does not wait: it gives what has been reported so far, which suits a check that nothing was.
    std::vector<bool> states() {
        const std::scoped_lock lock(mutex_);
        std::vector<bool> states;
        for (const auto& report : reports_) {
            states.push_back(report.first);
        }
        return states;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<bool, std::string>> reports_;
};

LimitVerdict takeNow(LimitStore& store, std::vector<Bucket> buckets) {
    // The completion shares ownership of the promise. If the wait below times out and throws, a
    // late answer still finds a live promise.
    auto answer = std::make_shared<std::promise<LimitVerdict>>();
    auto verdict = answer->get_future();
    // A store that completed the same take twice would make set_value throw, since a promise can
    // be set only once.
    store.take(std::move(buckets), [answer](LimitVerdict given) { answer->set_value(given); });
    if (verdict.wait_for(30s) != std::future_status::ready) {
        throw std::runtime_error("the store did not answer");
    }
    return verdict.get();
}

// `burst` is how many takes a full bucket allows at once, and `tokensPerSecond` is how fast they
// come back: 0.01 and 5 allow five takes, then one every 100 s.
Bucket bucket(std::string key, double tokensPerSecond, double burst) {
    return Bucket{std::move(key), BucketRule{tokensPerSecond, burst}};
}

// Takes until Redis (not the fallback) answers; that verdict, or none after 30 s.
std::optional<LimitVerdict> takeOnceRedisAnswers(LimitStore& store,
                                                 const std::vector<Bucket>& buckets) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto verdict = takeNow(store, buckets);
        // Meant for stores that fail open. An `unavailable` verdict is not the fallback's either,
        // so it would be returned as if Redis had given it.
        if (!answeredByFallback(verdict)) {
            return verdict;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// A server that speaks enough of Redis to load the script, then answers every take in one of
// the ways a broken or hostile Redis can. Serves one connection at a time until it goes.
class HostileRedis {
  public:
    enum class Answer {
        trickle,     // a reply sent one byte every 100 ms, without end
        hugeString,  // a 4 MB bulk string, sent at once
        hugeArray,   // an array of 100,000 integers
    };

    // The acceptor is bound and listening before the thread starts, so port() is valid and a store
    // can connect as soon as the constructor returns.
    explicit HostileRedis(Answer answer)
        : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}), answer_(answer) {
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileRedis() {
        // The flag is set before the server thread is woken, so that thread sees it whether it was
        // blocked in a read or in accept().
        stopping_ = true;
        boost::system::error_code ignored;
        {
            const std::scoped_lock lock(mutex_);
            if (client_) {
                // Shut down and not closed, because the server thread may be blocked in a read on
                // this very socket; the shutdown makes that read return.
                client_->shutdown(Socket::shutdown_both, ignored);
            }
        }
        // Closing the acceptor does not end a blocked accept(); a connection does.
        Socket waking(io_);
        waking.connect({boost::asio::ip::make_address("127.0.0.1"), port()}, ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    using Socket = boost::asio::ip::tcp::socket;

    void serve() {
        while (!stopping_) {
            boost::system::error_code error;
            auto client = std::make_shared<Socket>(acceptor_.accept(error));
            // The connection that wakes accept() during destruction is a success as far as
            // accept() can tell, so the flag has to be checked here too.
            if (error || stopping_) {
                return;
            }
            {
                // Published under the lock so that the destructor can reach the current
                // connection. The pointer is shared, so the socket stays valid for both threads.
                const std::scoped_lock lock(mutex_);
                client_ = client;
            }
            answerConnection(*client);
        }
    }

    // Reads until `marker` has been seen; false when the connection ended first.
    static bool readPast(Socket& client, std::string& seen, std::string_view marker) {
        std::array<char, 4096> chunk{};
        // Searches everything gathered so far, so a marker split over two reads is still found.
        while (seen.find(marker) == std::string::npos) {
            boost::system::error_code error;
            const auto read = client.read_some(boost::asio::buffer(chunk), error);
            if (error) {
                return false;
            }
            seen.append(chunk.data(), read);
        }
        // Only the bytes up to the end of the marker are dropped. What arrived behind it in the
        // same read stays for the next call.
        seen.erase(0, seen.find(marker) + marker.size());
        return true;
    }

    void answerConnection(Socket& client) {
        boost::system::error_code error;
        std::string seen;
        // Answers as soon as the word LOAD is seen, without waiting for the script's text. The
        // next readPast skips whatever is left of it.
        if (!readPast(client, seen, "LOAD")) {
            return;
        }
        // A bulk string of 40 characters, the length of a SHA-1 in hex, which is the form of a
        // reply to SCRIPT LOAD. It is not the script's real digest, and this server does not check
        // which one comes back.
        const std::string sha = "$40\r\n" + std::string(40, 'a') + "\r\n";
        boost::asio::write(client, boost::asio::buffer(sha), error);
        if (error || !readPast(client, seen, "EVALSHA")) {
            return;
        }
        switch (answer_) {
            case Answer::trickle:
                // The header promises 100,000 bytes, which at 100 ms each would take nearly three
                // hours. Every read soon gets a byte, so a time-out that started afresh with each
                // read would never fire; only a deadline for the whole check ends this.
                for (const char byte : "$100000\r\n" + std::string(100000, 'x')) {
                    // Checked before every byte, so the destructor waits for little more than one
                    // pause.
                    if (stopping_ ||
                        boost::asio::write(client, boost::asio::buffer(&byte, 1), error) == 0 ||
                        error) {
                        return;
                    }
                    std::this_thread::sleep_for(100ms);
                }
                return;
            case Answer::hugeString: {
                const auto size = 4 * 1024 * 1024;
                const auto reply =
                    "$" + std::to_string(size) + "\r\n" + std::string(size, 'x') + "\r\n";
                boost::asio::write(client, boost::asio::buffer(reply), error);
                break;
            }
            case Answer::hugeArray: {
                // Each element takes only four bytes, about 400 kB in all, so this reply is far
                // smaller than the 4 MB string but has very many elements.
                std::string reply = "*100000\r\n";
                for (int i = 0; i < 100000; ++i) {
                    reply += ":1\r\n";
                }
                boost::asio::write(client, boost::asio::buffer(reply), error);
                break;
            }
        }
        // Held open until the store lets go, as a Redis that sent its answer would.
        std::array<char, 4096> chunk{};
        // Ends when the store closes the connection or the destructor shuts it down. It is skipped
        // when the write above has already failed.
        while (!error) {
            client.read_some(boost::asio::buffer(chunk), error);
        }
    }

    // Declared before the acceptor and the client socket, which use it, so it is destroyed after
    // them.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    const Answer answer_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::shared_ptr<Socket> client_;
    std::thread thread_;
};

class RedisLimitStoreTest : public ::testing::Test {
  protected:
    // As relayd does: a write to a Redis that was stopped must fail, not end the test.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // `failMode` also decides whether there is a fallback: a store that fails closed gets a null
    // one. The short reconnect delays let recovery tests see a returned Redis soon.
    std::unique_ptr<RedisLimitStore> makeStore(std::uint16_t port,
                                               LimitsFailMode failMode = LimitsFailMode::open,
                                               std::size_t queueCapacity = 4096) {
        RedisLimitStoreSettings settings{
            .address = RedisAddress{.host = "127.0.0.1", .port = port},
            .failMode = failMode,
            // Generous for a loaded machine: a slow answer must not look like an outage here.
            .connectTimeout = 5s,
            .checkTimeout = 5s,
            .firstReconnectDelay = 20ms,
            .maxReconnectDelay = 200ms,
            .queueCapacity = queueCapacity};
        std::unique_ptr<LimitStore> fallback;
        if (failMode == LimitsFailMode::open) {
            fallback = std::make_unique<RecordingFallback>(fallbackTakes);
        }
        return std::make_unique<RedisLimitStore>(std::move(settings), std::move(fallback),
                                                 reports.callback());
    }

    std::shared_ptr<std::atomic<int>> fallbackTakes = std::make_shared<std::atomic<int>>(0);
    StateReports reports;
};

// The first store spends all five tokens and the second is refused at its first take, which can
// only happen when the count lives in Redis.
TEST_F(RedisLimitStoreTest, TwoInstancesShareOneBucket) {
    test::RedisServer redis;
    const auto first = makeStore(redis.port());
    const auto second = makeStore(redis.port());
    // One token per 100 s: none comes back while the test runs.
    const std::vector buckets{bucket("client:192.0.2.1", 0.01, 5)};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(takeNow(*first, buckets).outcome, Outcome::allowed) << "take " << i;
    }
    const auto sixth = takeNow(*second, buckets);
    EXPECT_EQ(sixth.outcome, Outcome::limited);
    EXPECT_EQ(sixth.emptyBucket, 0u);
    // A whole token takes 1 / 0.01 = 100 s to come back, so the wait cannot be longer, and part of
    // that time has already passed.
    EXPECT_GE(sixth.retryAfter, 1s);
    EXPECT_LE(sixth.retryAfter, 100s);
    EXPECT_EQ(*fallbackTakes, 0);
    // A store that reaches Redis from the start reports nothing, not even that it is healthy.
    EXPECT_TRUE(reports.states().empty());
}

TEST_F(RedisLimitStoreTest, TakesFromEveryBucketOrFromNone) {
    test::RedisServer redis;
    const auto store = makeStore(redis.port());
    const auto scarce = bucket("token:aa", 0.01, 1);
    const auto plenty = bucket("client:192.0.2.2", 0.01, 3);
    // Leaves `scarce` with none of its one token and `plenty` with two of its three.
    EXPECT_EQ(takeNow(*store, {plenty, scarce}).outcome, Outcome::allowed);

    const auto refused = takeNow(*store, {plenty, scarce});
    EXPECT_EQ(refused.outcome, Outcome::limited);
    // The index follows the order of the buckets in the call: `scarce` is second here. Further
    // down both are empty, and the first one named is reported.
    EXPECT_EQ(refused.emptyBucket, 1u);
    // The refused take left `plenty` with its two tokens.
    EXPECT_EQ(takeNow(*store, {plenty}).outcome, Outcome::allowed);
    EXPECT_EQ(takeNow(*store, {plenty}).outcome, Outcome::allowed);
    const auto empty = takeNow(*store, {scarce, plenty});
    EXPECT_EQ(empty.outcome, Outcome::limited);
    EXPECT_EQ(empty.emptyBucket, 0u);
    // A refused take leaves no key behind for a bucket it named first.
    EXPECT_EQ(takeNow(*store, {scarce, bucket("token:bb", 0.01, 1)}).outcome, Outcome::limited);
    EXPECT_EQ(redis.command({"EXISTS", "relayd:bucket:token:bb"}), "0");
}

TEST_F(RedisLimitStoreTest, ConcurrentTakesFromTwoInstancesAllowExactlyTheBurst) {
    // The counts outlive the stores, whose completions count.
    std::atomic<int> allowed{0};
    // The completions may run on the stores' own threads, so the counts are atomic.
    std::atomic<int> limited{0};
    std::atomic<int> answered{0};
    test::RedisServer redis;
    const std::array stores{makeStore(redis.port()), makeStore(redis.port())};
    // A token takes 1,000 s to come back, so refilling cannot add to the burst of 100 during the
    // test.
    const std::vector buckets{bucket("client:192.0.2.3", 0.001, 100)};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 4; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < 60; ++i) {
                // Threads 0 and 2 use the first store, 1 and 3 the second. Together they make 4 ×
                // 60 = 240 takes, of which 100 are allowed and 140 limited.
                stores[sender % 2]->take(buckets, [&](LimitVerdict verdict) {
                    ++(verdict.outcome == Outcome::allowed ? allowed : limited);
                    // Counted last, so once `answered` reaches 240 the other two counts are final.
                    ++answered;
                });
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Joining the senders shows only that the takes were handed over; their answers may still be
    // on the way.
    while (answered < 240 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(answered, 240);
    EXPECT_EQ(allowed, 100);
    EXPECT_EQ(limited, 140);
    EXPECT_EQ(*fallbackTakes, 0);
}

TEST_F(RedisLimitStoreTest, BucketsRefillAndIdleOnesVanish) {
    test::RedisServer redis;
    const auto store = makeStore(redis.port());
    // One token, back 500 ms after it was taken (on Redis's clock, which the test's brackets).
    const std::vector fast{bucket("client:192.0.2.4", 2, 1)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(takeNow(*store, fast).outcome, Outcome::allowed);
    const auto refused = takeNow(*store, fast);
    EXPECT_EQ(refused.outcome, Outcome::limited);
    // The wait is at most 500 ms but is given in whole seconds, rounded up, so a client is never
    // told to retry after 0 s.
    EXPECT_EQ(refused.retryAfter, 1s);
    std::optional<LimitVerdict> verdict;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Refused takes cost nothing, so asking every 20 ms does not delay the refill.
    do {
        std::this_thread::sleep_for(20ms);
        verdict = takeNow(*store, fast);
    } while (verdict->outcome == Outcome::limited && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(verdict->outcome, Outcome::allowed);
    // The 10 ms of leeway below 500 allow for the two clocks not agreeing exactly.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 490ms);

    // Two tokens per second, four of five left: full again, and gone, within 500 ms.
    const std::vector slow{bucket("client:192.0.2.5", 2, 5)};
    EXPECT_EQ(takeNow(*store, slow).outcome, Outcome::allowed);
    const auto key = "relayd:bucket:client:192.0.2.5";
    // Reads the stored bucket itself: one of five tokens was taken from a full bucket, so about
    // four are left.
    const auto tokens = std::stod(redis.command({"HGET", key, "tokens"}));
    EXPECT_GE(tokens, 4.0);
    EXPECT_LT(tokens, 4.5);
    // The missing token is back after 1 / 2 s, so the key may live for 500 ms at most. PTTL is
    // negative for a key that is gone or has no expiry, so a positive value rules out both.
    const auto timeToLive = std::stoi(redis.command({"PTTL", key}));
    EXPECT_GT(timeToLive, 0);
    EXPECT_LE(timeToLive, 500);
    const auto gone = std::chrono::steady_clock::now() + 30s;
    while (redis.command({"EXISTS", key}) != "0" && std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(redis.command({"EXISTS", key}), "0");
}

TEST_F(RedisLimitStoreTest, UnreachableAtStartUsesTheFallbackAndSaysSoOnce) {
    const test::ClosedPort closed;
    const auto store = makeStore(closed.port());
    // Three takes fail to reach Redis, and each is answered by the fallback, but the outage is
    // reported once and not per take.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(answeredByFallback(takeNow(*store, {bucket("client:192.0.2.6", 1, 5)})));
    }
    EXPECT_EQ(*fallbackTakes, 3);
    const auto said = reports.waitFor(1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].first);
    EXPECT_FALSE(said[0].second.empty());
}

TEST_F(RedisLimitStoreTest, OutageFallsBackAndRecoversWhenRedisReturns) {
    test::RedisServer redis;
    const auto store = makeStore(redis.port());
    const std::vector buckets{bucket("client:192.0.2.7", 0.01, 100)};
    // Makes sure the store has a working connection, so that the stop below breaks it and is not a
    // failure to connect at the start.
    EXPECT_EQ(takeNow(*store, buckets).outcome, Outcome::allowed);

    redis.stop();
    EXPECT_TRUE(answeredByFallback(takeNow(*store, buckets)));
    EXPECT_TRUE(answeredByFallback(takeNow(*store, buckets)));
    EXPECT_EQ(reports.waitFor(1).size(), 1u);

    redis.start();
    // The store reconnects after a delay of its own, so the first takes after the restart may
    // still go to the fallback.
    const auto back = takeOnceRedisAnswers(*store, buckets);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->outcome, Outcome::allowed);
    // One report for the whole outage and one for its end, in that order, however many takes fell
    // in between.
    EXPECT_EQ(reports.states(), (std::vector<bool>{true, false}));
}

TEST_F(RedisLimitStoreTest, ScriptsFlushedFromRedisAreSentAgain) {
    test::RedisServer redis;
    const auto store = makeStore(redis.port());
    const std::vector buckets{bucket("client:192.0.2.8", 0.01, 2)};
    EXPECT_EQ(takeNow(*store, buckets).outcome, Outcome::allowed);
    // Redis forgets its loaded scripts but keeps its data, so the next EVALSHA is refused with
    // NOSCRIPT and the store has to load the script again and repeat the take.
    redis.command({"SCRIPT", "FLUSH"});
    EXPECT_EQ(takeNow(*store, buckets).outcome, Outcome::allowed);
    // With a burst of two, the third take must be limited. This shows that the repeated take cost
    // one token and that the bucket outlived the flush.
    EXPECT_EQ(takeNow(*store, buckets).outcome, Outcome::limited);
    EXPECT_EQ(*fallbackTakes, 0);
    // A forgotten script is not an outage: nobody is told, and the fallback is not asked.
    EXPECT_TRUE(reports.states().empty());
}

TEST_F(RedisLimitStoreTest, FailingClosedAnswersUnavailableDuringAnOutage) {
    test::RedisServer redis;
    const auto store = makeStore(redis.port(), LimitsFailMode::closed);
    const std::vector buckets{bucket("client:192.0.2.9", 0.01, 100)};
    EXPECT_EQ(takeNow(*store, buckets).outcome, Outcome::allowed);
    // There is no fallback in this mode, so the outage shows in the verdict itself.
    redis.stop();
    EXPECT_EQ(takeNow(*store, buckets).outcome, Outcome::unavailable);
    EXPECT_EQ(takeNow(*store, buckets).outcome, Outcome::unavailable);
    redis.start();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto verdict = takeNow(*store, buckets);
    // Takes are `unavailable` until the store has reconnected. The bucket holds 100 tokens, so the
    // first answer from Redis is `allowed`.
    while (verdict.outcome == Outcome::unavailable && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        verdict = takeNow(*store, buckets);
    }
    EXPECT_EQ(verdict.outcome, Outcome::allowed);
    EXPECT_EQ(reports.states(), (std::vector<bool>{true, false}));
}

TEST_F(RedisLimitStoreTest, AFullQueueCountsAsRedisUnavailable) {
    test::RedisServer redis;
    // With room for no take at all, even the first one finds the queue full, although Redis is
    // running.
    const auto store = makeStore(redis.port(), LimitsFailMode::open, 0);
    EXPECT_TRUE(answeredByFallback(takeNow(*store, {bucket("client:192.0.2.10", 1, 5)})));
    EXPECT_EQ(*fallbackTakes, 1);
    // The take never reached Redis, so no token was spent there as well as in the fallback.
    EXPECT_EQ(redis.command({"EXISTS", "relayd:bucket:client:192.0.2.10"}), "0");
}

// Whatever Redis sends, and however slowly, a check ends by its deadline and the store lets go
// of Redis at once when it is destroyed.
TEST_F(RedisLimitStoreTest, AHostileRedisDelaysAChecksOnlyUntilItsDeadline) {
    const struct {
        const char* name;
        HostileRedis::Answer answer;
        const char* reason;
    } cases[] = {
        {"a reply trickling in", HostileRedis::Answer::trickle, "timed out"},
        {"a 4 MB string", HostileRedis::Answer::hugeString, "oversized reply"},
        {"an array of 100,000 elements", HostileRedis::Answer::hugeArray, "oversized reply"},
    };
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        // A list for each case, so that a report from an earlier case cannot satisfy this one.
        StateReports said;
        HostileRedis redis(hostile.answer);
        // The check's time-out is cut to 500 ms, so the trickling reply is given up after a few
        // bytes. The two large replies must be refused for their size, which the reported reason
        // tells apart from a time-out.
        RedisLimitStoreSettings settings{
            .address = RedisAddress{.host = "127.0.0.1", .port = redis.port()},
            .connectTimeout = 5s,
            .checkTimeout = 500ms,
            .firstReconnectDelay = 20ms,
            .maxReconnectDelay = 200ms};
        auto store = std::make_unique<RedisLimitStore>(
            settings, std::make_unique<RecordingFallback>(fallbackTakes), said.callback());
        EXPECT_TRUE(answeredByFallback(takeNow(*store, {bucket("client:192.0.2.12", 1, 5)})));
        const auto verdicts = said.waitFor(1);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_TRUE(verdicts[0].first);
        EXPECT_NE(verdicts[0].second.find(hostile.reason), std::string::npos) << verdicts[0].second;

        // Destroyed from a thread of its own, so that a store stuck in a read fails the test
        // rather than hanging it.
        auto destroyed = std::make_shared<std::promise<void>>();
        auto done = destroyed->get_future();
        std::thread([store = std::move(store), destroyed]() mutable {
            store.reset();
            destroyed->set_value();
        }).detach();
        // Waiting here also keeps `said` and `redis` alive until the store that uses them is gone.
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the store did not stop";
    }
}

TEST_F(RedisLimitStoreTest, TheConfiguredStoreIsMadeFromTheMemoryStore) {
    auto memory = std::make_unique<RecordingFallback>(fallbackTakes);
    const auto* memoryAddress = memory.get();
    // With no Redis configured, the memory store comes back as the very same object, not wrapped
    // in another.
    EXPECT_EQ(makeLimitStore(Config{}, std::move(memory), reports.callback()).get(), memoryAddress);

    const test::ClosedPort closed;
    Config config;
    config.limitsStore = RedisAddress{.host = "127.0.0.1", .port = closed.port()};
    const std::vector buckets{bucket("client:192.0.2.11", 1, 5)};
    const auto failingOpen = makeLimitStore(
        config, std::make_unique<RecordingFallback>(fallbackTakes), reports.callback());
    EXPECT_TRUE(answeredByFallback(takeNow(*failingOpen, buckets)));
    config.limitsFail = LimitsFailMode::closed;
    const auto failingClosed = makeLimitStore(
        config, std::make_unique<RecordingFallback>(fallbackTakes), reports.callback());
    EXPECT_EQ(takeNow(*failingClosed, buckets).outcome, Outcome::unavailable);
    // Only the store that fails open asked its memory store. The one that fails closed was given
    // one too but did not use it.
    EXPECT_EQ(*fallbackTakes, 1);
}

}  // namespace
}  // namespace corvane::relayd
