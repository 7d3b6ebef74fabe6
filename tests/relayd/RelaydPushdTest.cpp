// relayd and pushd as real processes: the whole path from the app's request to a device.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>

#include "AppClient.h"
#include "ChildProcess.h"
#include "DeviceChannelClient.h"
#include "PushdProcess.h"
#include "TestPki.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using test::AppClient;
using test::ChildProcess;
using test::DeviceChannelClient;
using test::sendBody;

using test::kProcessWait;
constexpr auto kTopic = "dev.corvane.Corvane";

// How many provider connections pushd has accepted, by its one log line per connection.
std::size_t providerConnections(const ChildProcess& pushd) {
    const std::string line = "pushd: provider connection from ";
    const auto output = pushd.standardError();
    std::size_t count = 0;
    for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// pushd with a state directory of its own and relayd instances pointed at it. Every process a
// test leaves running is stopped with SIGTERM afterwards and must exit with status 0.
class RelaydWithPushd : public ::testing::Test {
  protected:
    void SetUp() override {
        stateDir_ =
            test::freshDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
        startPushd("127.0.0.1:0");
    }

    void TearDown() override {
        for (const auto& relayd : relayds_) {
            relayd->signal(SIGTERM);
            EXPECT_EQ(relayd->waitForExit(kProcessWait), 0) << relayd->standardError();
        }
        if (pushd_) {
            stopPushd();
        }
    }

    // pushd takes tokens of LOCALKEY01 signed with the key whose public half is `trustedKey`.
    void startPushd(const std::string& providerListen,
                    const std::string& trustedKey = "provider.pub.pem") {
        pushd_ = std::make_unique<ChildProcess>(
            test::pushdExecutable(),
            std::vector<std::string>{"--provider-listen", providerListen, "--device-listen",
                                     "127.0.0.1:0", "--api-listen", "127.0.0.1:0", "--cert",
                                     (pki_ / "localhost.pem").string(), "--key",
                                     (pki_ / "localhost.key").string(), "--trusted-key",
                                     "LOCALKEY01:CORVANETM1:" + (pki_ / trustedKey).string(),
                                     "--state-dir", stateDir_.string()});
        providerPort_ = portFrom(*pushd_, "pushd: provider API on ");
        devicePort_ = portFrom(*pushd_, "pushd: device channel on ");
        ASSERT_NE(providerPort_, 0);
        ASSERT_NE(devicePort_, 0);
    }

    void stopPushd() {
        pushd_->signal(SIGTERM);
        EXPECT_EQ(pushd_->waitForExit(kProcessWait), 0) << pushd_->standardError();
        pushd_.reset();
    }

    // Starts relayd signing with `keyFile` (in the test PKI folder unless absolute), pointed at
    // pushd; returns its send URL. The send limits are off: these tests send bursts to one
    // device.
    std::string startRelayd(const std::string& keyFile = "provider.p8") {
        relayds_.push_back(std::make_unique<ChildProcess>(
            test::relaydExecutable(),
            std::vector<std::string>{
                "--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0", "--cert",
                (pki_ / "localhost.pem").string(), "--key", (pki_ / "localhost.key").string(),
                "--push-service", "https://localhost:" + std::to_string(providerPort_), "--push-ca",
                (pki_ / "ca.pem").string(), "--key-file", (pki_ / keyFile).string(), "--key-id",
                "LOCALKEY01", "--team-id", "CORVANETM1", "--topic", kTopic,
                // The send limits are off: these tests send bursts to one device.
                "--limit-per-device", "0", "--limit-per-address", "0"}));
        return "https://127.0.0.1:" +
               std::to_string(portFrom(*relayds_.back(), "relayd: listening on ")) + "/push/send";
    }

    const std::filesystem::path pki_ = test::testPkiDir();
    std::filesystem::path stateDir_;
    std::unique_ptr<ChildProcess> pushd_;
    std::vector<std::unique_ptr<ChildProcess>> relayds_;
    std::uint16_t providerPort_ = 0;
    std::uint16_t devicePort_ = 0;
};

TEST_F(RelaydWithPushd, PushReachesTheRegisteredDeviceWithTheTypedTexts) {
    DeviceChannelClient device(devicePort_, pki_ / "ca.pem");
    const auto token = device.registerDevice("relayd-test-device", kTopic);
    ASSERT_FALSE(token.empty());
    const auto relayUrl = startRelayd();
    AppClient app(pki_ / "ca.pem");

    const std::string title = "Hello \"there\"";
    const std::string subtitle = "Grüße aus dem Test";
    const auto answer = app.post(relayUrl, sendBody(title, subtitle, token));
    ASSERT_EQ(answer.status, 200) << answer.body << relayds_.back()->standardError();
    const auto body = nlohmann::json::parse(answer.body);
    ASSERT_TRUE(body["apnsId"].is_string()) << answer.body;

    const auto push = device.waitForMessage("push", kProcessWait);
    ASSERT_TRUE(push) << pushd_->standardError();
    EXPECT_EQ((*push)["apnsId"], body["apnsId"]);
    EXPECT_EQ((*push)["topic"], kTopic);
    EXPECT_EQ((*push)["payload"]["aps"]["alert"]["title"], title);
    EXPECT_EQ((*push)["payload"]["aps"]["alert"]["subtitle"], subtitle);

    // Many at once go through relayd's one HTTP/2 connection.
    std::vector<std::future<test::AppResponse>> burst;
    for (int i = 0; i < 8; ++i) {
        burst.push_back(std::async(std::launch::async, [&, i] {
            AppClient client(pki_ / "ca.pem");
            return client.post(relayUrl, sendBody("burst " + std::to_string(i), "", token));
        }));
    }
    for (auto& response : burst) {
        EXPECT_EQ(response.get().status, 200);
    }
    EXPECT_EQ(providerConnections(*pushd_), 1u) << pushd_->standardError();
}

TEST_F(RelaydWithPushd, NeverIssuedTokenIsRefusedByThePushService) {
    const auto relayUrl = startRelayd();
    AppClient app(pki_ / "ca.pem");
    const auto answer = app.post(relayUrl, sendBody("t", "s", std::string(64, 'a')));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"reason":"BadDeviceToken"})");
}

TEST_F(RelaydWithPushd, KeyThePushServiceDoesNotTrustIsForbidden) {
    DeviceChannelClient device(devicePort_, pki_ / "ca.pem");
    const auto token = device.registerDevice("relayd-test-device", kTopic);
    ASSERT_FALSE(token.empty());
    const auto untrustedUrl = startRelayd("other-provider.p8");
    AppClient app(pki_ / "ca.pem");
    const auto answer = app.post(untrustedUrl, sendBody("refused", "s", token));
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(nlohmann::json::parse(answer.body, nullptr, false)["reason"], "InvalidProviderToken")
        << answer.body;

    // A later push through a trusted relay is the next one the device gets: nothing of the
    // refused one arrived before it.
    const auto trustedUrl = startRelayd();
    ASSERT_EQ(app.post(trustedUrl, sendBody("sentinel", "s", token)).status, 200);
    const auto next = device.waitForMessage("push", kProcessWait);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["payload"]["aps"]["alert"]["title"], "sentinel");
}

TEST_F(RelaydWithPushd, StoppedPushServiceIsABadGateway) {
    const auto relayUrl = startRelayd();
    AppClient app(pki_ / "ca.pem");
    // Open relayd's connection to pushd first, so that the stop breaks it.
    ASSERT_EQ(app.post(relayUrl, sendBody("t", "s", std::string(64, 'a'))).status, 400);
    stopPushd();

    const auto answer = app.post(relayUrl, sendBody("t", "s", std::string(64, 'a')));
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, R"({"reason":"PushServiceUnreachable"})");
}

TEST_F(RelaydWithPushd, RelaydReconnectsWhenThePushServiceComesBack) {
    const auto token = DeviceChannelClient(devicePort_, pki_ / "ca.pem")
                           .registerDevice("relayd-test-device", kTopic);
    ASSERT_FALSE(token.empty());
    const auto relayUrl = startRelayd();
    AppClient app(pki_ / "ca.pem");
    ASSERT_EQ(app.post(relayUrl, sendBody("before", "s", token)).status, 200);

    // The same address and state directory: relayd's configuration still fits, the token
    // still stands.
    stopPushd();
    ASSERT_NO_FATAL_FAILURE(startPushd("127.0.0.1:" + std::to_string(providerPort_)));
    DeviceChannelClient device(devicePort_, pki_ / "ca.pem");
    ASSERT_EQ(device.registerDevice("relayd-test-device", kTopic), token);

    const auto answer = app.post(relayUrl, sendBody("after", "s", token));
    ASSERT_EQ(answer.status, 200) << answer.body << relayds_.back()->standardError();
    const auto push = device.waitForMessage("push", kProcessWait);
    ASSERT_TRUE(push);
    EXPECT_EQ((*push)["apnsId"], nlohmann::json::parse(answer.body)["apnsId"]);
    EXPECT_EQ((*push)["payload"]["aps"]["alert"]["title"], "after");
    EXPECT_EQ(providerConnections(*pushd_), 1u) << pushd_->standardError();
}

// The key is replaced at the push service; the operator installs the new one and sends SIGHUP.
TEST_F(RelaydWithPushd, ReloadedSigningKeyIsUsedAtOnce) {
    const auto token = DeviceChannelClient(devicePort_, pki_ / "ca.pem")
                           .registerDevice("relayd-test-device", kTopic);
    ASSERT_FALSE(token.empty());
    const auto keyFile = test::freshDirectory("relayd-signing-key") / "provider.p8";
    std::filesystem::copy_file(pki_ / "provider.p8", keyFile);
    const auto relayUrl = startRelayd(keyFile.string());
    auto& relayd = *relayds_.back();
    AppClient app(pki_ / "ca.pem");
    ASSERT_EQ(app.post(relayUrl, sendBody("old key", "s", token)).status, 200);

    stopPushd();
    ASSERT_NO_FATAL_FAILURE(
        startPushd("127.0.0.1:" + std::to_string(providerPort_), "other-provider.pub.pem"));
    DeviceChannelClient device(devicePort_, pki_ / "ca.pem");
    ASSERT_EQ(device.registerDevice("relayd-test-device", kTopic), token);
    const auto refused = app.post(relayUrl, sendBody("old key refused", "s", token));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"reason":"InvalidProviderToken"})");

    // A file that is no key changes nothing; the log names the flag and the file only.
    std::ofstream(keyFile) << "relayd-garbage-key\n";
    relayd.signal(SIGHUP);
    const auto kept = relayd.waitForErrorLine("relayd: reload: --key-file: ", kProcessWait);
    ASSERT_TRUE(kept) << relayd.standardError();
    EXPECT_NE(kept->find(keyFile.string()), std::string::npos) << *kept;
    EXPECT_EQ(app.post(relayUrl, sendBody("old key still", "s", token)).status, 403);

    std::filesystem::copy_file(pki_ / "other-provider.p8", keyFile,
                               std::filesystem::copy_options::overwrite_existing);
    relayd.signal(SIGHUP);
    ASSERT_TRUE(
        relayd.waitForErrorLine("relayd: reload: provider signing key reloaded", kProcessWait))
        << relayd.standardError();
    const auto answer = app.post(relayUrl, sendBody("new key", "s", token));
    ASSERT_EQ(answer.status, 200) << answer.body << relayd.standardError();
    const auto push = device.waitForMessage("push", kProcessWait);
    ASSERT_TRUE(push) << pushd_->standardError();
    EXPECT_EQ((*push)["payload"]["aps"]["alert"]["title"], "new key");
    const auto log = relayd.standardError();
    for (const auto* secret : {"relayd-garbage-key", "BEGIN", "eyJ"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

}  // namespace
}  // namespace corvane::relayd
