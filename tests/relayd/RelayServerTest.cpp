// relayd's HTTPS side on real sockets and real TLS, with the app's HTTP client, and a fake
// push service behind the transport seam.

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "AppClient.h"
#include "InProcessRelay.h"
#include "TestPki.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using test::AppClient;
using test::sendBody;

constexpr auto kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class RelayServerTest : public ::testing::Test {
  protected:
    const std::filesystem::path pki_ = test::testPkiDir();
    // Token 0400 is refused, 0502 breaks the connection every time; all else is accepted.
    testing::InProcessRelay relay_{pki_ / "localhost.pem", pki_ / "localhost.key",
                                   [](const ProviderRequest& request, std::size_t) {
                                       if (request.deviceToken == "0400") {
                                           return testing::answered(400, "BadDeviceToken");
                                       }
                                       if (request.deviceToken == "0502") {
                                           return testing::brokenConnection();
                                       }
                                       return testing::answered(
                                           200, {}, "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
                                   }};
    testing::FakePushTransport& transport_ = relay_.transport();
    const std::string url_ = relay_.url();
};

struct Refusal {
    std::string method;
    std::string path;
    std::string body;
    long status;
    std::string reason;
};

TEST_F(RelayServerTest, RefusedRequestsGetAReasonAndNothingIsSent) {
    const std::string token = kToken;
    const std::vector<Refusal> refusals{
        {"POST", "/push/send", "not json", 400, "MalformedJson"},
        {"POST", "/push/send", "", 400, "MalformedJson"},
        {"POST", "/push/send", "{\"title\":\"\xff\",\"subTitle\":\"\",\"deviceToken\":\"00\"}", 400,
         "MalformedJson"},
        {"POST", "/push/send", R"(["title","subTitle","deviceToken"])", 400, "BodyNotAnObject"},
        {"POST", "/push/send", R"({"subTitle":"s","deviceToken":"00"})", 400, "MissingTitle"},
        {"POST", "/push/send", R"({"title":"t","deviceToken":"00"})", 400, "MissingSubTitle"},
        {"POST", "/push/send", R"({"title":"t","subTitle":"s"})", 400, "MissingDeviceToken"},
        {"POST", "/push/send", R"({"title":1,"subTitle":"s","deviceToken":"00"})", 400,
         "TitleNotAString"},
        {"POST", "/push/send", R"({"title":"t","subTitle":null,"deviceToken":"00"})", 400,
         "SubTitleNotAString"},
        {"POST", "/push/send", R"({"title":"t","subTitle":"s","deviceToken":[0]})", 400,
         "DeviceTokenNotAString"},
        {"POST", "/push/send", sendBody("t", "s", "No Token"), 400, "BadDeviceToken"},
        {"POST", "/push/send", sendBody("t", "s", ""), 400, "BadDeviceToken"},
        {"POST", "/push/send", sendBody("t", "s", "abc"), 400, "BadDeviceToken"},
        {"POST", "/push/send", sendBody("t", "s", "zz"), 400, "BadDeviceToken"},
        {"POST", "/push/send", sendBody("t", "s", std::string(514, 'a')), 400, "BadDeviceToken"},
        {"POST", "/push/send", sendBody("", "", token), 400, "EmptyNotification"},
        {"POST", "/push/send", sendBody(std::string(4100, 'x'), "", token), 413, "PayloadTooLarge"},
        {"POST", "/push/send", sendBody(std::string(20'000, 'x'), "", token), 413,
         "RequestTooLarge"},
        {"GET", "/push/send", "", 405, "MethodNotAllowed"},
        {"PUT", "/push/send", sendBody("t", "s", token), 405, "MethodNotAllowed"},
        {"POST", "/push", sendBody("t", "s", token), 404, "NotFound"},
        {"POST", "/push/send/", sendBody("t", "s", token), 404, "NotFound"},
    };
    AppClient app(pki_ / "ca.pem");
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.method + " " + refusal.path + " " + refusal.body.substr(0, 80));
        const auto response = app.send(refusal.method, relay_.url(refusal.path), refusal.body);
        ASSERT_EQ(response.result, CURLE_OK) << curl_easy_strerror(response.result);
        EXPECT_EQ(response.status, refusal.status);
        EXPECT_EQ(nlohmann::json::parse(response.body, nullptr, false),
                  nlohmann::json({{"reason", refusal.reason}}));
    }
    EXPECT_TRUE(transport_.requests().empty());
}

TEST_F(RelayServerTest, AcceptedPushIsForwardedOverAKeptAliveConnection) {
    AppClient app(pki_ / "ca.pem");
    const auto first = app.post(url_, sendBody("Hello", "World", "00FF"));
    const auto second = app.post(url_, sendBody("Again", "", "00ff"));

    for (const auto* response : {&first, &second}) {
        ASSERT_EQ(response->result, CURLE_OK);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, R"({"apnsId":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"})");
    }
    EXPECT_EQ(first.newConnections, 1);
    EXPECT_EQ(second.newConnections, 0);

    const auto requests = transport_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].deviceToken, "00ff");
    EXPECT_EQ(requests[0].topic, "dev.corvane.Corvane");
    EXPECT_EQ(nlohmann::json::parse(requests[0].payload),
              nlohmann::json::parse(R"({"aps":{"alert":{"title":"Hello","subtitle":"World"}}})"));
}

TEST_F(RelayServerTest, PushServiceOutcomesReachTheApp) {
    AppClient app(pki_ / "ca.pem");
    const auto refused = app.post(url_, sendBody("t", "", "0400"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"reason":"BadDeviceToken"})");

    const auto unreachable = app.post(url_, sendBody("t", "", "0502"));
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_EQ(unreachable.body, R"({"reason":"PushServiceUnreachable"})");
    EXPECT_EQ(transport_.requests().size(), 3u);  // the broken one was sent twice
}

TEST_F(RelayServerTest, StopAnswersTheRequestUnderWayThenEnds) {
    AppClient idleApp(pki_ / "ca.pem");
    ASSERT_EQ(idleApp.post(url_, sendBody("t", "", "01")).status, 200);
    transport_.holdAnswers();

    auto underWay = std::async(std::launch::async, [&] {
        AppClient app(pki_ / "ca.pem");
        return app.post(url_, sendBody("t", "", "02"));
    });
    ASSERT_TRUE(transport_.waitForRequests(2, 60s));
    relay_.stop();

    // Not serving anyone else: neither a new connection nor the kept-alive idle one.
    AppClient lateApp(pki_ / "ca.pem");
    EXPECT_NE(lateApp.post(url_, sendBody("t", "", "03")).result, CURLE_OK);
    const auto idleAgain = idleApp.post(url_, sendBody("t", "", "04"));
    EXPECT_NE(idleAgain.result, CURLE_OK);
    EXPECT_FALSE(relay_.waitUntilStopped(200ms));

    transport_.releaseAnswers();
    const auto answered = underWay.get();
    EXPECT_EQ(answered.status, 200);
    EXPECT_NE(answered.headers.find("Connection: close"), std::string::npos) << answered.headers;
    EXPECT_TRUE(relay_.waitUntilStopped(60s));
    EXPECT_EQ(transport_.requests().size(), 2u);
}

}  // namespace
}  // namespace corvane::relayd
