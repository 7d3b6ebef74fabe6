#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "PushdFixture.h"

// The testing API against a real pushd process: virtual devices, removed and expired tokens,
// and the records of every push, over plain HTTP/1.1 with libcurl.

namespace corvane::pushd::testing {
namespace {

struct ApiAnswer {
    long status = 0;
    nlohmann::ordered_json json;
    std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// One request on a connection of its own.
ApiAnswer apiCall(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::string& body = {}, const std::vector<std::string>& headers = {}) {
    ApiAnswer answer;
    CURL* curl = curl_easy_init();
    const auto url = "http://127.0.0.1:" + std::to_string(port) + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& header : headers) {
        list = curl_slist_append(list, header.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 70L);
    const auto result = curl_easy_perform(curl);
    EXPECT_EQ(result, CURLE_OK) << method << " " << target << ": " << curl_easy_strerror(result);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    answer.json = nlohmann::ordered_json::parse(answer.body, nullptr, false);
    return answer;
}

class TestingApi : public PushdFixture {
  protected:
    ApiAnswer api(const std::string& method, const std::string& target,
                  const std::string& body = {}) {
        return apiCall(pushd_->apiPort(), method, target, body);
    }

    std::string createDevice(const std::string& body = R"({"topic":"dev.corvane.Corvane"})") {
        const auto created = api("POST", "/v1/devices", body);
        EXPECT_EQ(created.status, 201) << created.body;
        return created.json.value("deviceToken", "");
    }

    nlohmann::ordered_json deviceNamed(const std::string& deviceToken) {
        const auto listed = api("GET", "/v1/devices");
        for (const auto& device : listed.json["devices"]) {
            if (device["deviceToken"] == deviceToken) {
                return device;
            }
        }
        return nullptr;
    }

    ProviderAnswer push(const std::string& deviceToken) {
        return connectProvider()->call(alertPush(deviceToken, token_));
    }
};

TEST_F(TestingApi, VirtualDevicesAcceptPushesAndAreListedWithPhones) {
    const auto created =
        api("POST", "/v1/devices", R"({"topic":"dev.corvane.Corvane","environment":"production"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto virtualToken = created.json["deviceToken"].get<std::string>();
    EXPECT_EQ(virtualToken.size(), 64U);
    EXPECT_EQ(created.json["topic"], kTopic);
    EXPECT_EQ(created.json["environment"], "production");
    EXPECT_GT(created.json["createdAt"].get<std::int64_t>(), 0);
    EXPECT_EQ(createDevice().size(), 64U) << "environment defaults";

    const auto phoneToken = connectDevice()->registerDevice("phone-1");
    const auto phone = deviceNamed(phoneToken);
    ASSERT_TRUE(phone.is_object());
    EXPECT_EQ(phone["kind"], "phone");
    EXPECT_EQ(phone["state"], "active");
    EXPECT_EQ(phone["environment"], "development");
    EXPECT_EQ(phone["deviceId"], "phone-1");
    const auto held = deviceNamed(virtualToken);
    ASSERT_TRUE(held.is_object());
    EXPECT_EQ(held["kind"], "virtual");
    EXPECT_EQ(held["state"], "active");
    EXPECT_EQ(held["environment"], "production");
    EXPECT_EQ(held["createdAt"], created.json["createdAt"]);

    const auto answer = push(virtualToken);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(answer.apnsId.empty());
    EXPECT_TRUE(pushd_->waitForOutput("delivery=virtual"));
}

TEST_F(TestingApi, RemovedAndExpiredTokensAreRefusedAsTheRealServiceDoes) {
    const auto phoneToken = connectDevice()->registerDevice("phone-1");
    const struct {
        std::string kind;
        std::string token;
        std::string method;
        std::string action;
        std::string state;
        std::string reason;
        std::string timeMember;
    } cases[] = {
        {"virtual", createDevice(), "DELETE", "", "removed", "Unregistered", "removedAt"},
        {"virtual", createDevice(), "POST", "/expire", "expired", "ExpiredToken", "expiredAt"},
        {"phone", phoneToken, "DELETE", "", "removed", "Unregistered", "removedAt"},
        {"phone", connectDevice()->registerDevice("phone-2"), "POST", "/expire", "expired",
         "ExpiredToken", "expiredAt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.reason);
        const auto changed = api(c.method, "/v1/devices/" + c.token + c.action);
        ASSERT_EQ(changed.status, 200) << changed.body;
        EXPECT_EQ(changed.json["state"], c.state);
        EXPECT_EQ(changed.json["kind"], c.kind);
        const auto answer = push(c.token);
        EXPECT_EQ(answer.status, 410);
        EXPECT_EQ(answer.reason(), c.reason);
        EXPECT_EQ(answer.json()["timestamp"], changed.json[c.timeMember]) << answer.body;
    }
    EXPECT_EQ(api("DELETE", "/v1/devices/" + kNeverIssued).status, 404);
    EXPECT_EQ(api("POST", "/v1/devices/nothex/expire").json["reason"], "UnknownDeviceToken");
}

TEST_F(TestingApi, VirtualDevicesAndRemovalsOutliveARestart) {
    const auto kept = createDevice();
    const auto removed = createDevice();
    const auto removal = api("DELETE", "/v1/devices/" + removed);
    ASSERT_EQ(removal.status, 200);

    stopPushd();
    startPushd();

    EXPECT_EQ(push(kept).status, 200);
    const auto refused = push(removed);
    EXPECT_EQ(refused.status, 410);
    EXPECT_EQ(refused.reason(), "Unregistered");
    EXPECT_EQ(refused.json()["timestamp"], removal.json["removedAt"]);
    EXPECT_EQ(deviceNamed(kept)["kind"], "virtual");
}

TEST_F(TestingApi, ResetForgetsWhatTheApiChanged) {
    const auto phoneToken = connectDevice()->registerDevice("phone-1");
    const auto held = createDevice();
    ASSERT_EQ(api("DELETE", "/v1/devices/" + phoneToken).status, 200);
    ASSERT_EQ(push(phoneToken).status, 410);

    const auto reset = api("POST", "/v1/reset");
    EXPECT_EQ(reset.status, 200) << reset.body;

    EXPECT_TRUE(deviceNamed(held).is_null());
    EXPECT_EQ(deviceNamed(phoneToken)["state"], "active");
    EXPECT_EQ(push(phoneToken).status, 200);
    EXPECT_EQ(push(held).reason(), "BadDeviceToken");
    // The reset is on disk too.
    stopPushd();
    startPushd();
    EXPECT_TRUE(deviceNamed(held).is_null());
    EXPECT_EQ(deviceNamed(phoneToken)["state"], "active");
}

TEST_F(TestingApi, BadRequestsNameWhatIsWrong) {
    const struct {
        std::string method;
        std::string target;
        std::string body;
        long status;
        std::string reason;
        std::string member;
    } cases[] = {
        {"POST", "/v1/devices", "{", 400, "MalformedJson", ""},
        {"POST", "/v1/devices", "[1]", 400, "NotAnObject", ""},
        {"POST", "/v1/devices", "{}", 400, "MissingMember", "topic"},
        {"POST", "/v1/devices", R"({"topic":7})", 400, "BadValue", "topic"},
        {"POST", "/v1/devices", R"({"topic":"has space"})", 400, "BadValue", "topic"},
        {"POST", "/v1/devices", R"({"topic":"a.b","environment":"staging"})", 400, "BadValue",
         "environment"},
        {"POST", "/v1/devices", R"({"topic":"a.b","colour":"red"})", 400, "UnknownMember",
         "colour"},
        {"POST", "/v1/devices", R"({"topic":")" + std::string(70 * 1024, 'a') + R"("})", 413,
         "BodyTooLarge", ""},
        {"GET", "/v1/nothing", "", 404, "NotFound", ""},
        {"GET", "/v2/devices", "", 404, "NotFound", ""},
        {"PUT", "/v1/devices", "", 405, "MethodNotAllowed", ""},
        {"GET", "/v1/devices/" + kNeverIssued, "", 405, "MethodNotAllowed", ""},
        {"GET", "/v1/reset", "", 405, "MethodNotAllowed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target.substr(0, 40) + " " + c.body.substr(0, 40));
        const auto answer = api(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.json.value("reason", ""), c.reason);
        EXPECT_EQ(answer.json.value("member", ""), c.member);
    }
}

class TestingApiWithToken : public TestingApi {
  protected:
    static constexpr const char* kApiToken = "s3cret-api-token";
    std::vector<std::string> extraArguments() const override {
        const auto file = test::freshDirectory("api-token") / "token";
        std::ofstream(file) << kApiToken << "\n";
        return {"--api-token-file", file.string()};
    }
};

TEST_F(TestingApiWithToken, EveryRequestNeedsTheBearerToken) {
    const auto port = pushd_->apiPort();
    const struct {
        std::vector<std::string> headers;
        long status;
        std::string reason;
    } cases[] = {
        {{}, 401, "MissingApiToken"},
        {{"Authorization: Basic czNjcmV0"}, 401, "MissingApiToken"},
        {{"Authorization: Bearer s3cret-api-tokeN"}, 401, "InvalidApiToken"},
        {{"Authorization: Bearer s3cret"}, 401, "InvalidApiToken"},
        {{std::string("Authorization: Bearer ") + kApiToken}, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "none" : c.headers[0]);
        const auto answer = apiCall(port, "GET", "/v1/devices", {}, c.headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.json.value("reason", ""), c.reason);
        EXPECT_EQ(answer.body.find(kApiToken), std::string::npos);
    }
    EXPECT_EQ(pushd_->output().find(kApiToken), std::string::npos);
}

TEST(TestingApiProgram, RefusesToListenBeyondLoopbackWithoutAToken) {
    auto arguments = test::PushdProcess::standardArguments(std::nullopt);
    arguments.insert(arguments.end(), {"--api-listen", "0.0.0.0:0"});
    test::PushdProcess pushd(arguments);
    EXPECT_EQ(pushd.waitForExit(), 2);
    EXPECT_NE(pushd.output().find("needs --api-token-file"), std::string::npos) << pushd.output();

    arguments.insert(arguments.end(), {"--api-listen", "off"});
    test::PushdProcess quiet(arguments);
    ASSERT_TRUE(quiet.waitUntilListening()) << quiet.output();
    EXPECT_EQ(quiet.output().find("testing API"), std::string::npos);
    EXPECT_EQ(quiet.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvane::pushd::testing
