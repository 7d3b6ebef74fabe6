// The simulated phone's device channel against a real pushd on loopback: registration gives
// the token bytes, a push sent on the provider API arrives, and failures reach the
// registration-failure callback.
#include "DeviceChannel.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "ClosedPort.h"
#include "PushdFixture.h"
#include "notifications/NotificationManager.h"

namespace corvane {
namespace {

using pushd::testing::alertPush;
using pushd::testing::PushdFixture;

// Lets a process stopped with SIGSTOP go on when the test ends, however it ends.
struct ResumeAtEnd {
    pid_t pid;
    ~ResumeAtEnd() { ::kill(pid, SIGCONT); }
};

class DeviceChannelTest : public PushdFixture {
  protected:
    boost::asio::io_context context;
    std::vector<Data> tokens;
    std::vector<NSError> failures;
    std::vector<devicechannel::PushMessage> pushes;
    int removalsDelivered = 0;

    std::shared_ptr<DeviceChannel> open(std::uint16_t port, std::string caFile,
                                        std::string deviceId = "device-1") {
        return open({.url = "wss://localhost:" + std::to_string(port) + "/device",
                     .deviceId = std::move(deviceId),
                     .topic = pushd::testing::kTopic,
                     .extraCaFile = std::move(caFile)});
    }
    std::shared_ptr<DeviceChannel> open(DeviceChannel::Options options) {
        return DeviceChannel::create(
            context, std::move(options),
            {.onToken = [this](Data token) { tokens.push_back(std::move(token)); },
             .onRegistrationFailure =
                 [this](NSError error) { failures.push_back(std::move(error)); },
             .onPush = [this](const devicechannel::PushMessage& push) { pushes.push_back(push); },
             .onRemovalDelivered = [this] { ++removalsDelivered; }});
    }
    // A channel to pushd that notices within a second that its connection fell silent, and
    // tries again soon after.
    std::shared_ptr<DeviceChannel> openNoticingSilence() {
        return open({.url = "wss://localhost:" + std::to_string(pushd_->devicePort()) + "/device",
                     .deviceId = "device-1",
                     .topic = pushd::testing::kTopic,
                     .extraCaFile = (test::testPkiDir() / "ca.pem").string(),
                     .deadConnectionTimeout = std::chrono::seconds(1),
                     .reconnectDelay = std::chrono::milliseconds(100)});
    }
    // Asks for the token and waits for the answer: a success once a token came.
    ::testing::AssertionResult registered(DeviceChannel& channel) {
        channel.registerForToken();
        if (!runUntil([&] { return !tokens.empty() || !failures.empty(); })) {
            return ::testing::AssertionFailure() << "no answer to the registration";
        }
        if (!failures.empty()) {
            return ::testing::AssertionFailure() << failures[0].localizedDescription;
        }
        return ::testing::AssertionSuccess();
    }
    // Runs the io_context until `done` holds or a generous time has passed.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            context.restart();  // An io_context that ran out of work stays stopped until then.
            context.run_for(std::chrono::milliseconds(20));
        }
        return done();
    }
};

TEST_F(DeviceChannelTest, RegistersAndReceivesPushes) {
    auto channel = open(pushd_->devicePort(), (test::testPkiDir() / "ca.pem").string());
    channel->registerForToken();
    ASSERT_TRUE(runUntil([&] { return !tokens.empty() || !failures.empty(); }));
    ASSERT_TRUE(failures.empty()) << failures[0].localizedDescription;
    ASSERT_EQ(tokens[0].size(), 32u);

    std::string hex = NotificationManager::tokenText(tokens[0]);
    auto provider = connectProvider();
    auto call = alertPush(hex, token_,
                          R"({"aps":{"alert":{"title":"Caf\u00e9 \"quoted\"","subtitle":"Sub"}}})");
    call.headers.push_back("apns-collapse-id: score-7");
    const auto answer = provider->call(call);
    ASSERT_EQ(answer.status, 200) << answer.body;

    ASSERT_TRUE(runUntil([&] { return !pushes.empty(); }));
    EXPECT_EQ(pushes[0].apnsId, answer.apnsId);
    EXPECT_EQ(pushes[0].pushType, "alert");
    EXPECT_EQ(pushes[0].collapseId, "score-7");
    EXPECT_EQ(pushes[0].payload.object()["aps"]["alert"]["title"], "Café \"quoted\"");
    EXPECT_EQ(pushes[0].payload.object()["aps"]["alert"]["subtitle"], "Sub");

    // A second registration gives the same token again.
    channel->registerForToken();
    ASSERT_TRUE(runUntil([&] { return tokens.size() == 2; }));
    EXPECT_EQ(tokens[1], tokens[0]);
    channel->close();
}

// The system's trust store as OpenSSL's environment names it: the push service's CA given as
// SSL_CERT_FILE, with no CA file of the channel's own.
TEST_F(DeviceChannelTest, TrustsTheBundleNamedBySslCertFile) {
    const std::string ca = (test::testPkiDir() / "ca.pem").string();
    const char* before = std::getenv("SSL_CERT_FILE");
    const std::optional<std::string> previous =
        before ? std::optional<std::string>(before) : std::nullopt;
    ASSERT_EQ(::setenv("SSL_CERT_FILE", ca.c_str(), 1), 0);
    auto channel = open(pushd_->devicePort(), "");
    channel->registerForToken();
    const bool answered = runUntil([&] { return !tokens.empty() || !failures.empty(); });
    if (previous) {
        ::setenv("SSL_CERT_FILE", previous->c_str(), 1);
    } else {
        ::unsetenv("SSL_CERT_FILE");
    }
    ASSERT_TRUE(answered);
    EXPECT_TRUE(failures.empty()) << failures[0].localizedDescription;
    EXPECT_EQ(tokens.size(), 1u);
    channel->close();
}

TEST_F(DeviceChannelTest, ReplacesAConnectionThatFellSilent) {
    auto channel = openNoticingSilence();
    ASSERT_TRUE(registered(*channel));

    // pushd stops: the connection stays open, and nothing on it answers any more. A
    // registration asked for meanwhile fails once the silence is noticed.
    ASSERT_EQ(::kill(pushd_->pid(), SIGSTOP), 0);
    const ResumeAtEnd resume{pushd_->pid()};
    channel->registerForToken();
    ASSERT_TRUE(runUntil([&] { return !failures.empty(); })) << "the silence went unnoticed";
    EXPECT_EQ(tokens.size(), 1u);

    // Once pushd answers again, a push sent to the device arrives: the channel is on a new
    // connection, since it closed the silent one. The push is kept until delivered, so it
    // does not matter whether pushd has seen the new registration when it comes.
    ASSERT_EQ(::kill(pushd_->pid(), SIGCONT), 0);
    auto provider = connectProvider();
    auto push =
        alertPush(NotificationManager::tokenText(tokens[0]), token_, R"({"aps":{"alert":"back"}})");
    push.headers.push_back("apns-expiration: " + std::to_string(pushd::testing::unixNow() + 3600));
    const auto answer = provider->call(push);
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_TRUE(runUntil([&] { return !pushes.empty(); }));
    EXPECT_EQ(pushes[0].apnsId, answer.apnsId);
    EXPECT_EQ(failures.size(), 1u);
    channel->close();
}

std::int64_t unixMillisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Removed while pushd does not answer, the app's token is retired once it does, from the time
// of the removal; the new install's registration that waited behind it gets a new token.
TEST_F(DeviceChannelTest, ARemovalWhilePushdIsAwayReachesItAndANewInstallGetsANewToken) {
    auto channel = openNoticingSilence();
    ASSERT_TRUE(registered(*channel));
    const std::string oldToken = NotificationManager::tokenText(tokens[0]);

    ASSERT_EQ(::kill(pushd_->pid(), SIGSTOP), 0);
    const ResumeAtEnd resume{pushd_->pid()};
    const auto removedAt = unixMillisecondsNow() - 1000;
    channel->removeApp(removedAt);
    channel->registerForToken();  // the new install, launched and allowed at once
    // Long enough for the silent connection to be noticed and replaced by attempts that wait.
    runUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(removalsDelivered, 0);
    ASSERT_EQ(::kill(pushd_->pid(), SIGCONT), 0);

    ASSERT_TRUE(runUntil([&] { return removalsDelivered == 1 && tokens.size() == 2; }))
        << removalsDelivered << " removals, " << tokens.size() << " tokens";
    const std::string newToken = NotificationManager::tokenText(tokens[1]);
    EXPECT_NE(newToken, oldToken);
    auto provider = connectProvider();
    const auto gone = provider->call(alertPush(oldToken, token_));
    EXPECT_EQ(gone.status, 410) << gone.body;
    EXPECT_EQ(gone.reason(), "Unregistered");
    EXPECT_EQ(gone.json().value("timestamp", std::int64_t{0}), removedAt);
    const auto answer = provider->call(alertPush(newToken, token_, R"({"aps":{"alert":"new"}})"));
    EXPECT_EQ(answer.status, 200) << answer.body;
    ASSERT_TRUE(runUntil([&] { return !pushes.empty(); }));
    EXPECT_EQ(pushes.back().apnsId, answer.apnsId);
    channel->close();
}

// A phone of the production build is issued a production token: only the production provider
// API knows it.
class ProductionDeviceChannelTest : public DeviceChannelTest {
  protected:
    std::vector<std::string> extraArguments() const override {
        return {"--production-listen", "127.0.0.1:0"};
    }
};

TEST_F(ProductionDeviceChannelTest, AProductionPhonesTokenIsKnownOnlyInProduction) {
    auto channel =
        open({.url = "wss://localhost:" + std::to_string(pushd_->devicePort()) + "/device",
              .deviceId = "device-1",
              .topic = pushd::testing::kTopic,
              .environment = devicechannel::kProduction,
              .extraCaFile = (test::testPkiDir() / "ca.pem").string()});
    channel->registerForToken();
    ASSERT_TRUE(runUntil([&] { return !tokens.empty() || !failures.empty(); }));
    ASSERT_TRUE(failures.empty()) << failures[0].localizedDescription;
    const std::string token = NotificationManager::tokenText(tokens[0]);

    const auto inDevelopment = connectProvider()->call(alertPush(token, token_));
    EXPECT_EQ(inDevelopment.status, 400);
    EXPECT_EQ(inDevelopment.reason(), "BadDeviceToken");
    const auto inProduction =
        pushd::testing::ProviderClient(pushd_->productionPort(), test::testPkiDir() / "ca.pem")
            .call(alertPush(token, token_));
    EXPECT_EQ(inProduction.status, 200) << inProduction.body;
    ASSERT_TRUE(runUntil([&] { return !pushes.empty(); }));
    EXPECT_EQ(pushes[0].apnsId, inProduction.apnsId);
    channel->close();
}

TEST_F(DeviceChannelTest, FailuresReachTheFailureCallbackOnce) {
    const test::ClosedPort closedPort;
    const struct {
        const char* name;
        std::string url;
        std::string caFile;
    } cases[] = {
        {"refused", "wss://localhost:" + std::to_string(closedPort.port()) + "/device",
         (test::testPkiDir() / "ca.pem").string()},
        {"untrusted", "wss://localhost:" + std::to_string(pushd_->devicePort()) + "/device", ""},
        {"not wss", "https://localhost:" + std::to_string(pushd_->devicePort()), ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        failures.clear();
        auto channel = DeviceChannel::create(
            context, {.url = each.url, .deviceId = "d", .topic = "t", .extraCaFile = each.caFile},
            {.onToken = [this](Data token) { tokens.push_back(std::move(token)); },
             .onRegistrationFailure =
                 [this](NSError error) { failures.push_back(std::move(error)); },
             .onPush = nullptr});
        channel->registerForToken();
        ASSERT_TRUE(runUntil([&] { return !failures.empty(); }));
        // Once closed, the channel's work runs out: when run() returns for lack of work,
        // every callback that could still come has come.
        channel->close();
        context.restart();
        context.run_for(std::chrono::seconds(30));
        ASSERT_TRUE(context.stopped()) << "the closed channel still had work";
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_FALSE(failures[0].localizedDescription.empty());
        EXPECT_TRUE(tokens.empty());
    }
}

}  // namespace
}  // namespace corvane
