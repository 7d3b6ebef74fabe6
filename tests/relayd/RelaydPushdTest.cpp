// relayd and pushd as real processes: the whole path from the app's request to a device.

#include <gtest/gtest.h>

#include <csignal>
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

constexpr auto kWait = 60s;
constexpr auto kTopic = "dev.corvane.Corvane";

// The port at the end of the start-up line that begins with `prefix` ("...:PORT").
std::uint16_t portFrom(ChildProcess& process, const std::string& prefix) {
    const auto line = process.waitForErrorLine(prefix, kWait);
    if (!line || line->rfind(':') == std::string::npos) {
        ADD_FAILURE() << "no '" << prefix << "' line in:\n" << process.standardError();
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
}

class RelaydWithPushd : public ::testing::Test {
  protected:
    void SetUp() override {
        pushd_ = std::make_unique<ChildProcess>(
            test::pushdExecutable(),
            std::vector<std::string>{
                "--provider-listen", "127.0.0.1:0", "--device-listen", "127.0.0.1:0", "--cert",
                (pki_ / "localhost.pem").string(), "--key", (pki_ / "localhost.key").string(),
                "--trusted-key", "LOCALKEY01:CORVANETM1:" + (pki_ / "provider.pub.pem").string()});
        providerPort_ = portFrom(*pushd_, "pushd: provider API on ");
        devicePort_ = portFrom(*pushd_, "pushd: device channel on ");
        ASSERT_NE(providerPort_, 0);
        ASSERT_NE(devicePort_, 0);
    }

    // relayd signing with `keyFile`, pointed at pushd.
    std::unique_ptr<ChildProcess> startRelayd(const std::string& keyFile = "provider.p8") {
        auto relayd = std::make_unique<ChildProcess>(
            test::relaydExecutable(),
            std::vector<std::string>{
                "--listen", "127.0.0.1:0", "--cert", (pki_ / "localhost.pem").string(), "--key",
                (pki_ / "localhost.key").string(), "--push-service",
                "https://localhost:" + std::to_string(providerPort_), "--push-ca",
                (pki_ / "ca.pem").string(), "--key-file", (pki_ / keyFile).string(), "--key-id",
                "LOCALKEY01", "--team-id", "CORVANETM1", "--topic", kTopic});
        relayUrl_ =
            "https://127.0.0.1:" + std::to_string(portFrom(*relayd, "relayd: listening on ")) +
            "/push/send";
        return relayd;
    }

    const std::filesystem::path pki_ = test::testPkiDir();
    std::unique_ptr<ChildProcess> pushd_;
    std::uint16_t providerPort_ = 0;
    std::uint16_t devicePort_ = 0;
    std::string relayUrl_;
};

TEST_F(RelaydWithPushd, PushReachesTheRegisteredDeviceWithTheTypedTexts) {
    DeviceChannelClient device(devicePort_, pki_ / "ca.pem");
    const auto token = device.registerDevice("relayd-test-device", kTopic);
    ASSERT_FALSE(token.empty());
    const auto relayd = startRelayd();
    AppClient app(pki_ / "ca.pem");

    const std::string title = "Hello \"there\"";
    const std::string subtitle = "Grüße aus dem Test";
    const auto answer = app.post(relayUrl_, sendBody(title, subtitle, token));
    ASSERT_EQ(answer.status, 200) << answer.body << relayd->standardError();
    const auto body = nlohmann::json::parse(answer.body);
    ASSERT_TRUE(body["apnsId"].is_string()) << answer.body;

    const auto push = device.waitForMessage("push", kWait);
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
            return client.post(relayUrl_, sendBody("burst " + std::to_string(i), "", token));
        }));
    }
    for (auto& response : burst) {
        EXPECT_EQ(response.get().status, 200);
    }
}

TEST_F(RelaydWithPushd, NeverIssuedTokenIsRefusedByThePushService) {
    const auto relayd = startRelayd();
    AppClient app(pki_ / "ca.pem");
    const auto answer = app.post(relayUrl_, sendBody("t", "s", std::string(64, 'a')));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"reason":"BadDeviceToken"})");
}

TEST_F(RelaydWithPushd, KeyThePushServiceDoesNotTrustIsForbidden) {
    DeviceChannelClient device(devicePort_, pki_ / "ca.pem");
    const auto token = device.registerDevice("relayd-test-device", kTopic);
    ASSERT_FALSE(token.empty());
    const auto relayd = startRelayd("other-provider.p8");
    AppClient app(pki_ / "ca.pem");
    const auto answer = app.post(relayUrl_, sendBody("t", "s", token));
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(nlohmann::json::parse(answer.body, nullptr, false)["reason"], "InvalidProviderToken")
        << answer.body;
    EXPECT_FALSE(device.waitForMessage("push", 500ms));
}

TEST_F(RelaydWithPushd, StoppedPushServiceIsABadGateway) {
    const auto relayd = startRelayd();
    AppClient app(pki_ / "ca.pem");
    // Open relayd's connection to pushd first, so that the stop breaks it.
    ASSERT_EQ(app.post(relayUrl_, sendBody("t", "s", std::string(64, 'a'))).status, 400);
    pushd_->signal(SIGTERM);
    ASSERT_EQ(pushd_->waitForExit(kWait), 0);

    const auto answer = app.post(relayUrl_, sendBody("t", "s", std::string(64, 'a')));
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, R"({"reason":"PushServiceUnreachable"})");
    relayd->signal(SIGTERM);
    EXPECT_EQ(relayd->waitForExit(kWait), 0);
}

}  // namespace
}  // namespace corvane::relayd
