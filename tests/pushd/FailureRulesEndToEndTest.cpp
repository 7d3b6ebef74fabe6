/*
 * Each rule matches a topic of its own, so a test chooses a failure by registering the device for
 * that topic and pushing to the token it gets. The fixture writes the rules file before pushd
 * starts, and the tests then compare the provider's answer, the device's messages and the log,
 * which names the rule that acted. Where frames matter, such as GOAWAY or a stream reset, a
 * lower-level HTTP/2 client takes the provider's place. The last two tests start pushd themselves,
 * since most of their rules files must stop it from starting.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "Http2TestClient.h"
#include "PushdFixture.h"

// Failure rules against a real pushd started with --rules: the answers, delays and ends the
// rules ask for, as a provider sees them, and the ordinary checks still coming first.

namespace corvane::pushd::testing {
namespace {

// Order and number matter: the log names the rules r1 to r7 by their place in this array, and the
// first test expects 7 of them. A rule added in the middle would shift the names that the tests
// look for.
constexpr const char* kRules = R"([
  {"match": {"topic": "dev.corvane.Busy"},
   "action": {"answer": {"status": 429, "reason": "TooManyRequests"}}},
  {"match": {"topic": "dev.corvane.Gone"},
   "action": {"answer": {"status": 410, "reason": "Unregistered"}}},
  {"match": {"topic": "dev.corvane.Slow"}, "action": {"delay": {"ms": 300}}},
  {"match": {"topic": "dev.corvane.Stalled"}, "action": {"delay": {"ms": 60000}}},
  {"match": {"topic": "dev.corvane.Goaway"},
   "action": {"end": "goaway", "errorCode": "ENHANCE_YOUR_CALM"}},
  {"match": {"topic": "dev.corvane.Reset"}, "action": {"end": "reset", "errorCode": "CANCEL"}},
  {"match": {"topic": "dev.corvane.Close"}, "action": {"end": "close"}}
])";

std::filesystem::path writeRulesFile(const std::string& name, const std::string& text) {
    const auto file = test::freshDirectory(name) / "rules.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a process is told to read it.
    std::ofstream(file) << text;
    return file;
}

// Rewrites the topic header where it stands, which leaves the order of the headers as alertPush
// made it. The bad-priority check below picks a header by its position and depends on that.
ProviderCall pushWithTopic(const std::string& deviceToken, const std::string& providerToken,
                           const std::string& topic) {
    auto call = alertPush(deviceToken, providerToken);
    for (auto& header : call.headers) {
        if (header.starts_with("apns-topic:")) {
            header = "apns-topic: " + topic;
        }
    }
    return call;
}

class FailureRulesEndToEnd : public PushdFixture {
  protected:
    void SetUp() override {
        const auto name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Must come before the base SetUp, which starts pushd with the path that extraArguments()
        // takes from rulesFile_. The test's name gives each test a directory of its own.
        rulesFile_ = writeRulesFile(std::string(name) + "-rules", kRules);
        PushdFixture::SetUp();
    }

    // The seed is fixed so that the start message, which repeats it, can be compared word for
    // word.
    std::vector<std::string> extraArguments() const override {
        return {"--rules", rulesFile_.string(), "--seed", "42"};
    }

    std::unique_ptr<Http2TestClient> connectHttp2() {
        return std::make_unique<Http2TestClient>(pushd_->providerPort(),
                                                 test::testPkiDir() / "ca.pem");
    }

    std::filesystem::path rulesFile_;
};

TEST_F(FailureRulesEndToEnd, AnswerRulesRefuseTheirPushesAfterTheOrdinaryChecks) {
    EXPECT_NE(pushd_->output().find("failure rules: 7 loaded, seed 42 (repeat with --seed 42)"),
              std::string::npos)
        << pushd_->output();
    auto device = connectDevice();
    const auto usual = device->registerDevice("phone-1", kTopic);
    const auto busy = device->registerDevice("phone-1", "dev.corvane.Busy");
    const auto gone = device->registerDevice("phone-1", "dev.corvane.Gone");
    ASSERT_FALSE(usual.empty());
    ASSERT_FALSE(busy.empty());
    ASSERT_FALSE(gone.empty());
    auto provider = connectProvider();

    const auto refused = provider->call(pushWithTopic(busy, token_, "dev.corvane.Busy"));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.reason(), "TooManyRequests");
    EXPECT_FALSE(refused.apnsId.empty());
    // The timestamp belongs to the 410 answer; the 429 has none, as the next refusal shows by
    // contrast.
    EXPECT_FALSE(refused.json().contains("timestamp"));
    // The device hears of the refusal, not of a push.
    const auto news = device->receive();
    ASSERT_TRUE(news);
    EXPECT_EQ((*news)["type"], "refused");
    EXPECT_EQ((*news)["reason"], "TooManyRequests");
    EXPECT_EQ((*news)["apnsId"], refused.apnsId);

    const auto before = unixNow() * 1000;
    const auto unregistered = provider->call(pushWithTopic(gone, token_, "dev.corvane.Gone"));
    EXPECT_EQ(unregistered.status, 410);
    EXPECT_EQ(unregistered.reason(), "Unregistered");
    ASSERT_TRUE(unregistered.json()["timestamp"].is_number_integer()) << unregistered.body;
    // The lower bound is in whole seconds turned into milliseconds, with one more second of slack:
    // if unixNow() gave 1000, timestamps from 999000 on pass.
    EXPECT_GE(unregistered.json()["timestamp"].get<std::int64_t>(), before - 1000);
    EXPECT_EQ(device->waitForMessage("refused")->at("reason"), "Unregistered");

    // A push no rule matches is delivered as ever.
    const auto accepted = provider->call(pushWithTopic(usual, token_, kTopic));
    EXPECT_EQ(accepted.status, 200);
    const auto push = device->waitForMessage("push");
    ASSERT_TRUE(push);
    EXPECT_EQ((*push)["apnsId"], accepted.apnsId);

    // Malformed requests and bad provider tokens are refused by the ordinary checks first.
    auto badPriority = pushWithTopic(busy, token_, "dev.corvane.Busy");
    badPriority.headers.push_back("apns-priority: 11");
    // Counts on the priority being the fourth header that alertPush makes. If that order changes,
    // another header is removed and the call goes out with two priorities.
    badPriority.headers.erase(badPriority.headers.begin() + 3);  // the standard priority
    // This push and the two after it carry the topic of the first rule, which would answer 429
    // TooManyRequests. Any other reason shows that the check came before the rule.
    EXPECT_EQ(provider->call(badPriority).reason(), "BadPriority");
    EXPECT_EQ(
        connectProvider()->call(pushWithTopic(busy, "not-a-token", "dev.corvane.Busy")).reason(),
        "InvalidProviderToken");
    EXPECT_EQ(provider->call(pushWithTopic(kNeverIssued, token_, "dev.corvane.Busy")).reason(),
              "BadDeviceToken");

    // The log shows the first eight characters of a token and an ellipsis, so the expected text is
    // cut the same way.
    EXPECT_TRUE(pushd_->waitForOutput(
        "status=429 reason=TooManyRequests token=" + busy.substr(0, 8) + "… rule=r1"))
        << pushd_->output();
    EXPECT_TRUE(
        pushd_->waitForOutput("reason=Unregistered token=" + gone.substr(0, 8) + "… rule=r2"));
}

TEST_F(FailureRulesEndToEnd, ADelayHoldsTheAnswerAndThePushIsDeliveredAsUsual) {
    auto device = connectDevice();
    const auto slow = device->registerDevice("phone-1", "dev.corvane.Slow");
    ASSERT_FALSE(slow.empty());
    auto provider = connectProvider();
    provider->call(pushWithTopic(kNeverIssued, token_, kTopic));  // the connection is up

    const auto sent = std::chrono::steady_clock::now();
    const auto answer = provider->call(pushWithTopic(slow, token_, "dev.corvane.Slow"));
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(answer.status, 200);
    // Just a lower bound is checked, on a steady clock that no time adjustment can move. An upper
    // bound would make the test fail on a busy machine.
    EXPECT_GE(answered - sent, std::chrono::milliseconds(300));
    const auto push = device->waitForMessage("push");
    ASSERT_TRUE(push);
    EXPECT_EQ((*push)["apnsId"], answer.apnsId);
    EXPECT_TRUE(pushd_->waitForOutput("token=" + slow.substr(0, 8) + "… rule=r3 delay 300ms"));
    EXPECT_TRUE(pushd_->waitForOutput("delivery=sent rule=r3"));
}

TEST_F(FailureRulesEndToEnd, StoppingAnswersAHeldPushWithoutWaitingForItsDelay) {
    const auto stalled = connectDevice()->registerDevice("phone-1", "dev.corvane.Stalled");
    auto client = connectHttp2();
    // Settings exchanged first, so that the client has nothing left to send when pushd closes.
    const auto opening = client->submit(pushWithTopic(kNeverIssued, token_, kTopic));
    ASSERT_TRUE(client->waitUntilClosed(opening));
    const auto stream = client->submit(pushWithTopic(stalled, token_, "dev.corvane.Stalled"));
    // Sends the request without waiting for its answer, which the rule holds back for a minute.
    client->send();
    // The signal must find the push already held. Without this wait pushd could be stopped before
    // it had read the request.
    ASSERT_TRUE(pushd_->waitForOutput("rule=r4 delay 60000ms"));
    ASSERT_EQ(::kill(pushd_->pid(), SIGTERM), 0);
    // Answered at once, long before the minute is up (the client waits 30 s at most).
    ASSERT_TRUE(client->waitUntilClosed(stream));
    // The delay rule changes when the answer comes, not what it is, so the held push gets its
    // ordinary 200.
    EXPECT_EQ(client->stream(stream).status, 200);
    EXPECT_EQ(pushd_->waitForExit(), 0) << pushd_->output();
    pushd_.reset();
}

// Each ending gets a connection of its own, because a GOAWAY or a close would spoil the connection
// for the next case.
TEST_F(FailureRulesEndToEnd, EndRulesGoAwayResetOrCloseWithoutAnAnswer) {
    auto device = connectDevice();
    const auto goaway = device->registerDevice("phone-1", "dev.corvane.Goaway");
    const auto reset = device->registerDevice("phone-1", "dev.corvane.Reset");
    const auto close = device->registerDevice("phone-1", "dev.corvane.Close");

    {
        auto client = connectHttp2();
        // An ordinary request goes first so that the GOAWAY has an earlier stream to name. Client
        // streams have odd numbers, so this one is 1, the push that meets the rule is 3, and the
        // last stream id must be 1.
        const auto first = client->submit(pushWithTopic(kNeverIssued, token_, kTopic));
        ASSERT_TRUE(client->waitUntilClosed(first));
        const auto ended = client->submit(pushWithTopic(goaway, token_, "dev.corvane.Goaway"));
        client->send();
        ASSERT_TRUE(client->runUntil([&] { return client->goaway().has_value(); }));
        EXPECT_EQ(client->goaway()->errorCode, NGHTTP2_ENHANCE_YOUR_CALM);
        // The push is named as not taken: the provider may send it again elsewhere.
        EXPECT_EQ(client->goaway()->lastStreamId, first);
        EXPECT_LT(client->goaway()->lastStreamId, ended);
        EXPECT_EQ(client->stream(ended).status, 0);
    }
    {
        auto client = connectHttp2();
        const auto ended = client->submit(pushWithTopic(reset, token_, "dev.corvane.Reset"));
        ASSERT_TRUE(client->waitUntilClosed(ended));
        EXPECT_TRUE(client->stream(ended).resetByPeer);
        EXPECT_EQ(client->stream(ended).errorCode, NGHTTP2_CANCEL);
        EXPECT_EQ(client->stream(ended).status, 0);
        // The connection goes on.
        const auto next = client->submit(pushWithTopic(kNeverIssued, token_, kTopic));
        ASSERT_TRUE(client->waitUntilClosed(next));
        // The token was never issued, so 400 is the ordinary answer; getting one at all shows that
        // the reset ended a single stream.
        EXPECT_EQ(client->stream(next).status, 400);
    }
    {
        auto client = connectHttp2();
        const auto ended = client->submit(pushWithTopic(close, token_, "dev.corvane.Close"));
        client->send();
        ASSERT_TRUE(client->runUntil([&] { return client->ended(); }));
        // The connection ended with neither a reset of the stream nor a GOAWAY, so the client
        // cannot tell what became of the push.
        EXPECT_FALSE(client->stream(ended).closed);
        EXPECT_FALSE(client->goaway());
        EXPECT_EQ(client->stream(ended).status, 0);
    }
    // None of the three reached the device.
    EXPECT_FALSE(device->waitForMessage("push", std::chrono::milliseconds(200)));
    for (const auto& line : {"rule=r5 end goaway ENHANCE_YOUR_CALM", "rule=r6 end reset CANCEL",
                             "rule=r7 end close"}) {
        EXPECT_TRUE(pushd_->waitForOutput(line)) << line;
    }
}

// The expected messages are beginnings, compared right after the file's path, so they can stop
// before the full wording. Rules are counted from 0 here, unlike the r1 of the log: in the third
// case the first rule is good and the second is reported as rule 1.
TEST(FailureRulesFile, ABadRulesFileStopsTheStartNamingTheFileTheRuleAndTheMember) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "is not valid JSON"},
        {R"({"action":{"end":"close"}})", "must be a JSON array of rules"},
        {R"([{"action":{"end":"close"}},{"action":{"answer":{"status":429,"reason":"Nope"}}}])",
         "rule 1 (counted from 0): action.answer.reason must be"},
        {R"([{"match":{"every":0},"action":{"end":"close"}}])",
         "rule 0 (counted from 0): match.every"},
    };
    int index = 0;
    for (const auto& [text, message] : cases) {
        // The running number gives each case a fresh directory, and so a path of its own in the
        // message.
        const auto file = writeRulesFile("bad-rules-" + std::to_string(index++), text);
        auto arguments = test::PushdProcess::standardArguments(std::nullopt);
        arguments.insert(arguments.end(), {"--rules", file.string()});
        test::PushdProcess pushd(arguments);
        EXPECT_EQ(pushd.waitForExit(), 2) << text;
        EXPECT_NE(pushd.output().find("pushd: --rules " + file.string() + ": " + message),
                  std::string::npos)
            << pushd.output();
    }
}

// Checked on the file before it is read: a FIFO would hold the start until someone wrote to it,
// and a huge file would be read whole into memory.
TEST(FailureRulesFile, OnlyARegularFileOfAtMost4MiBIsRead) {
    const auto folder = test::freshDirectory("rules-files");
    const auto fifo = folder / "rules.fifo";
    // Nobody opens this FIFO for writing, so a plain open for reading would block and pushd would
    // not exit.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = folder / "huge.json";
    std::ofstream(huge) << "[]";
    // One byte over the limit: 4 MiB is 4194304 bytes and the file becomes 4194305. Growing it
    // this way avoids writing out the content.
    std::filesystem::resize_file(huge, 4 * 1024 * 1024 + 1);
    const struct {
        std::string file;
        std::string reason;
    } refused[] = {
        {"/nonexistent/rules.json", "No such file or directory"},
        {fifo.string(), "not a regular file (a FIFO)"},
        {folder.string(), "not a regular file (a directory)"},
        {huge.string(), "larger than 4 MiB"},
    };
    for (const auto& [file, reason] : refused) {
        auto arguments = test::PushdProcess::standardArguments(std::nullopt);
        arguments.insert(arguments.end(), {"--rules", file});
        test::PushdProcess pushd(arguments);
        EXPECT_EQ(pushd.waitForExit(), 2) << file;
        EXPECT_NE(pushd.output().find("pushd: --rules " + file + ": " + reason), std::string::npos)
            << pushd.output();
    }

    // The most rules pushd keeps fit, each of them near 4 KiB.
    std::string text = "[";
    // The text around the padding takes 28 bytes after it and 31 before, so a rule has 4010 to
    // 4012 bytes with its number. A thousand of them with separators and brackets come to 4013890
    // bytes, just under the limit of 4194304.
    const std::string padding(3950, 'x');
    for (int index = 0; index < 1000; ++index) {
        // The number at the end makes each topic different. The std::string is needed because the
        // separator is a plain character pointer, and two of those cannot be added.
        text += (index == 0 ? "" : ",\n") + std::string(R"({"match":{"topic":"dev.corvane.)") +
                padding + std::to_string(index) + R"("},"action":{"end":"close"}})";
    }
    text += "]";
    // These two checks guard the test itself: the file must be small enough to be accepted, yet
    // large enough to say something about the limit.
    ASSERT_LT(text.size(), 4U * 1024 * 1024);
    ASSERT_GT(text.size(), 3U * 1024 * 1024);
    auto arguments = test::PushdProcess::standardArguments(std::nullopt);
    arguments.insert(arguments.end(),
                     {"--rules", writeRulesFile("many-rules", text).string(), "--seed", "7"});
    test::PushdProcess many(arguments);
    ASSERT_TRUE(many.waitUntilListening()) << many.output();
    EXPECT_NE(many.output().find("failure rules: 1000 loaded"), std::string::npos) << many.output();
    // Loading so many rules must not get in the way of an ordinary stop, which exits with 0 where
    // the refused files gave 2.
    EXPECT_EQ(many.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvane::pushd::testing
