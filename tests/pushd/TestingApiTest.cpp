/*
 * Changes pushd's state over its HTTP testing API and checks the effect from the other side,
 * through provider pushes, device connections, restarts and the API's own listings. Requests go
 * through one libcurl helper that opens a connection per call; the fixtures add shortcuts for
 * creating virtual devices, finding a token in the list and pushing to it. Derived fixtures start
 * pushd with further arguments, for a production address or an API token. Long waits and event
 * streams run on a second thread while the test thread makes the pushes they are to report. The
 * last test starts processes of its own to check which arguments are refused at start.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "PushdFixture.h"

// The testing API against a real pushd process: virtual devices, removed and expired tokens,
// and the records of every push, over plain HTTP/1.1 with libcurl.

namespace corvane::pushd::testing {
namespace {

// Status stays 0 when no response came. The JSON keeps its members in the order received, which
// lets a test compare a dumped payload with the text it sent; a body that is not JSON leaves a
// discarded value here and can still be read as text.
struct ApiAnswer {
    long status = 0;
    nlohmann::ordered_json json;
    std::string body;
    std::string allow;  // the Allow header
};

// Write callback for libcurl, which may call it several times for one body, so it appends.
// Returning a number other than the bytes offered would abort the transfer.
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
    // Sets only the method word. Without a body the request otherwise goes out as a GET would, so
    // a POST to /v1/reset carries none.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        // libcurl does not copy these bytes, so the body has to live until the transfer is done.
        // The size is given so that libcurl need not look for a terminating zero.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // Appending copies each string, but the list itself is only referenced by the handle and must
    // not be freed before the transfer has ended. With no headers it stays null, which adds
    // nothing to libcurl's defaults.
    curl_slist* list = nullptr;
    for (const auto& header : headers) {
        list = curl_slist_append(list, header.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // Longer than a wait of 60 seconds, so that pushd ends a long wait and not this client.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 70L);
    const auto result = curl_easy_perform(curl);
    // An ASSERT cannot be used in a function that returns a value. A failed transfer is recorded
    // here and the code goes on, so the handle and the list are still freed.
    EXPECT_EQ(result, CURLE_OK) << method << " " << target << ": " << curl_easy_strerror(result);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_header* allow = nullptr;
    // Index 0 is the first header of that name, and -1 asks for the last request on the handle.
    // The value belongs to the handle, so it is copied before the cleanup below.
    if (curl_easy_header(curl, "allow", 0, CURLH_HEADER, -1, &allow) == CURLHE_OK) {
        answer.allow = allow->value;
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // With exceptions turned off, an empty or malformed body gives a discarded value rather than
    // ending the test by a throw.
    answer.json = nlohmann::ordered_json::parse(answer.body, nullptr, false);
    return answer;
}

// Base of the API tests. The helpers ask pushd_ for its port on each call, so they go on working
// after a test has replaced the process.
class TestingApi : public PushdFixture {
  protected:
    ApiAnswer api(const std::string& method, const std::string& target,
                  const std::string& body = {}) {
        return apiCall(pushd_->apiPort(), method, target, body);
    }

    // A refusal is recorded without stopping the test; if the JSON answer then has no deviceToken,
    // the caller gets an empty string.
    std::string createDevice(const std::string& body = R"({"topic":"dev.corvane.Corvane"})") {
        const auto created = api("POST", "/v1/devices", body);
        EXPECT_EQ(created.status, 201) << created.body;
        return created.json.value("deviceToken", "");
    }

    // Searches the whole listing and returns a copy of the entry, which outlives the answer it
    // came from. A token that is not listed gives a null value, and tests use is_null() or
    // is_object() to tell the two apart.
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

// With a production provider API beside the development one.
class TestingApiWithProduction : public TestingApi {
  protected:
    // Besides the unlimited key, the same public key under ids limited to production and to
    // another app.
    std::vector<std::string> extraArguments() const override {
        // Both extra keys point to the same public key file, so a token's key id alone decides
        // which limit applies. Port 0 lets the system pick a free port, which productionPort()
        // reports afterwards.
        const auto publicKey = (test::testPkiDir() / "provider.pub.pem").string();
        return {
            "--production-listen", "127.0.0.1:0",
            "--trusted-key",       "PRODKEY001:CORVANETM1:" + publicKey + ":env=production",
            "--trusted-key",       "OTHERAPP01:CORVANETM1:" + publicKey + ":topics=dev.other.App"};
    }

    ProviderAnswer pushInProduction(const std::string& deviceToken) {
        return pushInProduction(deviceToken, token_);
    }
    // Makes a client for the production port for this one push. The provider token is a parameter
    // so that a test can sign with a limited key id.
    ProviderAnswer pushInProduction(const std::string& deviceToken,
                                    const std::string& providerToken) {
        return ProviderClient(pushd_->productionPort(), test::testPkiDir() / "ca.pem")
            .call(alertPush(deviceToken, providerToken));
    }
};

TEST_F(TestingApiWithProduction, VirtualDevicesAcceptPushesAndAreListedWithPhones) {
    const auto created =
        api("POST", "/v1/devices", R"({"topic":"dev.corvane.Corvane","environment":"production"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto virtualToken = created.json["deviceToken"].get<std::string>();
    EXPECT_EQ(virtualToken.size(), 64U);
    EXPECT_EQ(created.json["topic"], kTopic);
    EXPECT_EQ(created.json["environment"], "production");
    EXPECT_GT(created.json["createdAt"].get<std::int64_t>(), 0);
    // The default body names only a topic, so this also shows that the environment may be left
    // out. The next test shows that such a token then works for development pushes.
    EXPECT_EQ(createDevice().size(), 64U) << "environment defaults";

    // The connection is a temporary that ends with this statement. The phone is still listed as
    // active below, so the state is that of the token and not of the connection.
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
    // The listing must repeat the time given at creation, not one taken when the list was asked
    // for.
    EXPECT_EQ(held["createdAt"], created.json["createdAt"]);

    const auto answer = pushInProduction(virtualToken);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(answer.apnsId.empty());
    EXPECT_TRUE(pushd_->waitForOutput("delivery=virtual"));
}

// A token is known only on the address of the environment it was issued in, and a failure
// rule's environment is that of the address the push came in on.
TEST_F(TestingApiWithProduction, EachEnvironmentKnowsOnlyItsOwnTokens) {
    EXPECT_TRUE(pushd_->waitForOutput("pushd: production provider API on 127.0.0.1:"));
    // Were both APIs on one port, the table below could not tell the environments apart.
    ASSERT_NE(pushd_->productionPort(), pushd_->providerPort());
    const auto production =
        createDevice(R"({"topic":"dev.corvane.Corvane","environment":"production"})");
    const auto development = createDevice();
    const auto phone = connectDevice()->registerDevice("phone-1");
    // The same phone with its app built for production: a token of its own there.
    const auto productionPhone = connectDevice()->registerDevice("phone-1", kTopic, "production");
    ASSERT_FALSE(productionPhone.empty());
    EXPECT_NE(productionPhone, phone);
    EXPECT_EQ(deviceNamed(productionPhone)["environment"], "production");
    // Four tokens, each pushed to on both addresses: the one of its own environment answers 200,
    // the other 400 with BadDeviceToken. An accepted push has no reason, hence the empty strings.
    const struct {
        std::string name;
        std::string deviceToken;
        bool inProduction;
        long status;
        std::string reason;
    } cases[] = {
        {"production device in production", production, true, 200, ""},
        {"production device in development", production, false, 400, "BadDeviceToken"},
        {"development device in development", development, false, 200, ""},
        {"development device in production", development, true, 400, "BadDeviceToken"},
        {"phone in development", phone, false, 200, ""},
        {"phone in production", phone, true, 400, "BadDeviceToken"},
        {"production phone in production", productionPhone, true, 200, ""},
        {"production phone in development", productionPhone, false, 400, "BadDeviceToken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = c.inProduction ? pushInProduction(c.deviceToken) : push(c.deviceToken);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.reason(), c.reason);
    }

    // Added only after the table has run, since it would turn the accepted production pushes into
    // 429. The two pushes that follow go to tokens that were both accepted before, so the rule is
    // the only difference.
    const auto added = api(
        "POST", "/v1/rules",
        R"({"match":{"environment":"production"},"action":{"answer":{"status":429,"reason":"TooManyRequests"}}})");
    ASSERT_EQ(added.status, 201) << added.body;
    EXPECT_EQ(pushInProduction(production).status, 429);
    EXPECT_EQ(push(development).status, 200) << "the rule is for production pushes only";
}

TEST_F(TestingApiWithProduction, LimitedKeysAreRefusedBeyondTheirEnvironmentAndTopics) {
    const auto production =
        createDevice(R"({"topic":"dev.corvane.Corvane","environment":"production"})");
    const auto development = createDevice();
    // Both tokens are signed with the same private key and differ in the key id alone, so a
    // refusal comes from the limit and not from the signature.
    const auto productionKey = providerToken(unixNow(), "provider.p8", "PRODKEY001");
    const auto otherAppKey = providerToken(unixNow(), "provider.p8", "OTHERAPP01");

    const auto inProduction = pushInProduction(production, productionKey);
    EXPECT_EQ(inProduction.status, 200) << inProduction.body;
    // The device is a development one and the topic is allowed for this key, so only the key's
    // environment can be the ground for the 403.
    const auto inDevelopment = connectProvider()->call(alertPush(development, productionKey));
    EXPECT_EQ(inDevelopment.status, 403);
    EXPECT_EQ(inDevelopment.reason(), "BadEnvironmentKeyInToken");
    // This key has no environment limit. The push is refused for its topic, with 400 where the
    // environment limit gave 403.
    const auto otherApp = connectProvider()->call(alertPush(development, otherAppKey));
    EXPECT_EQ(otherApp.status, 400);
    EXPECT_EQ(otherApp.reason(), "TopicDisallowed");
}

TEST_F(TestingApi, RemovedAndExpiredTokensAreRefusedAsTheRealServiceDoes) {
    const auto phoneToken = connectDevice()->registerDevice("phone-1");
    // Each row has a token of its own, because removing or expiring one cannot be undone by the
    // rows after it. The method and the path suffix make the request, and timeMember names the
    // member of its answer that holds the time.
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
        // The 410 must carry the very time the API gave when the token was changed, not the time
        // of the push.
        EXPECT_EQ(answer.json()["timestamp"], changed.json[c.timeMember]) << answer.body;
        // Doing it again changes nothing: the first time is the one the 410s have been giving.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The pause before this lets the clock move on, so a time taken anew by the second call
        // would show up as a difference.
        const auto again = api(c.method, "/v1/devices/" + c.token + c.action);
        ASSERT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(again.json[c.timeMember], changed.json[c.timeMember]);
        EXPECT_EQ(push(c.token).json()["timestamp"], changed.json[c.timeMember]);
    }
    EXPECT_EQ(api("DELETE", "/v1/devices/" + kNeverIssued).status, 404);
    // A string that cannot be a token gets the same reason here as an unknown one, whereas the
    // deviceToken filter of /v1/pushes calls it a bad value.
    EXPECT_EQ(api("POST", "/v1/devices/nothex/expire").json["reason"], "UnknownDeviceToken");
}

// A push kept for an absent phone is dropped with its app: it would never be shown.
TEST_F(TestingApi, RemovingAnAbsentPhonesAppDropsThePushKeptForIt) {
    std::string phoneToken;
    { phoneToken = connectDevice()->registerDevice("phone-1"); }
    auto kept = alertPush(phoneToken, token_);
    // An hour ahead, so the push cannot run out by itself during the test. The fate "expired" at
    // the end can then only come from the removal.
    kept.headers.push_back("apns-expiration: " + std::to_string(unixNow() + 3600));
    const auto stored = connectProvider()->call(kept);
    ASSERT_EQ(stored.status, 200) << stored.body;
    // Asks the API again on each call, because the fate of an existing record changes: first
    // "stored", then "expired".
    const auto record = [&] {
        return api("GET", "/v1/pushes?apnsId=" + stored.apnsId).json["pushes"][0]["fate"];
    };
    ASSERT_EQ(record(), "stored");
    ASSERT_EQ(api("DELETE", "/v1/devices/" + phoneToken).status, 200);
    EXPECT_EQ(record(), "expired");
}

TEST_F(TestingApi, VirtualDevicesAndRemovalsOutliveARestart) {
    const auto kept = createDevice();
    const auto removed = createDevice();
    const auto removal = api("DELETE", "/v1/devices/" + removed);
    ASSERT_EQ(removal.status, 200);

    // An orderly stop; the next test kills the process instead. The new process has to find the
    // devices in the state the old one left on disk.
    stopPushd();
    startPushd();

    EXPECT_EQ(push(kept).status, 200);
    const auto refused = push(removed);
    EXPECT_EQ(refused.status, 410);
    EXPECT_EQ(refused.reason(), "Unregistered");
    // The time of the removal must survive as well, or the 410s would change their timestamp after
    // a restart.
    EXPECT_EQ(refused.json()["timestamp"], removal.json["removedAt"]);
    EXPECT_EQ(deviceNamed(kept)["kind"], "virtual");
}

// Each change is in the journal before it is answered, so a kill loses none; a line a crash
// cut short is left out at the start, and cut off before the next change is written.
TEST_F(TestingApi, DevicesRemovalsAndExpiriesOutliveAKillAndATornJournalLine) {
    const auto kept = createDevice();
    const auto removed = createDevice();
    const auto expired = createDevice();
    ASSERT_EQ(api("DELETE", "/v1/devices/" + removed).status, 200);
    ASSERT_EQ(api("POST", "/v1/devices/" + expired + "/expire").status, 200);
    // SIGKILL cannot be caught, so pushd gets no chance to save on its way out. The exit status
    // follows the shell's convention: 128 + 9 = 137.
    EXPECT_EQ(pushd_->stop(SIGKILL), 128 + SIGKILL);
    // The line appended next stops inside a member name and has no newline, as a write cut short
    // would leave it. It is added while no process has the journal in use.
    pushd_.reset();
    { std::ofstream(stateDir_ / "tokens.journal", std::ios::app) << R"({"put":{"deviceTo)"; }
    // A failed ASSERT inside startPushd() returns only from that function; this wrapper makes the
    // test stop too.
    ASSERT_NO_FATAL_FAILURE(startPushd());

    EXPECT_EQ(push(kept).status, 200);
    EXPECT_EQ(push(removed).reason(), "Unregistered");
    EXPECT_EQ(push(expired).reason(), "ExpiredToken");
    // The first change after the torn line. If the fragment were still in the file, this record
    // would be joined to it and lost, which the second kill and start would bring to light.
    const auto later = createDevice();
    EXPECT_EQ(pushd_->stop(SIGKILL), 128 + SIGKILL);
    pushd_.reset();
    ASSERT_NO_FATAL_FAILURE(startPushd());
    EXPECT_EQ(push(later).status, 200);
    EXPECT_EQ(push(kept).status, 200);
    EXPECT_EQ(push(expired).reason(), "ExpiredToken");
}

TEST_F(TestingApi, ResetForgetsWhatTheApiChanged) {
    const auto phoneToken = connectDevice()->registerDevice("phone-1");
    const auto held = createDevice();
    ASSERT_EQ(api("DELETE", "/v1/devices/" + phoneToken).status, 200);
    // Makes sure that the removal took effect; otherwise the 200 after the reset would prove
    // nothing.
    ASSERT_EQ(push(phoneToken).status, 410);

    const auto reset = api("POST", "/v1/reset");
    EXPECT_EQ(reset.status, 200) << reset.body;

    // The reset treats the two kinds differently: the virtual device disappears, while the phone's
    // removal is undone and its old token works again.
    EXPECT_TRUE(deviceNamed(held).is_null());
    EXPECT_EQ(deviceNamed(phoneToken)["state"], "active");
    EXPECT_EQ(push(phoneToken).status, 200);
    // Not Unregistered: after the reset the virtual token counts as one that was never issued.
    EXPECT_EQ(push(held).reason(), "BadDeviceToken");
    // The reset is on disk too.
    stopPushd();
    startPushd();
    // Repeated after a restart, since a reset held only in memory would bring back the virtual
    // device and the removal from disk.
    EXPECT_TRUE(deviceNamed(held).is_null());
    EXPECT_EQ(deviceNamed(phoneToken)["state"], "active");
}

TEST_F(TestingApi, BadRequestsNameWhatIsWrong) {
    // Each row is a request and the refusal it must get. The member is the dotted path to the
    // offending value, so "tokn" inside "match" is reported as match.tokn; it is empty where the
    // fault lies in the request as a whole, as with broken JSON or an unknown path.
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
        {"GET", "/v1/pushes?colour=red", "", 400, "UnknownMember", "colour"},
        {"GET", "/v1/pushes?timeout=5", "", 400, "UnknownMember", "timeout"},
        {"GET", "/v1/pushes?status=ok", "", 400, "BadValue", "status"},
        {"GET", "/v1/pushes?since=-1", "", 400, "BadValue", "since"},
        {"GET", "/v1/pushes?limit=0", "", 400, "BadValue", "limit"},
        {"GET", "/v1/pushes?after=x", "", 400, "BadValue", "after"},
        {"GET", "/v1/pushes?deviceToken=xyz", "", 400, "BadValue", "deviceToken"},
        {"GET", "/v1/pushes?topic=a&topic=b", "", 400, "RepeatedMember", "topic"},
        {"GET", "/v1/pushes/wait?timeout=61", "", 400, "BadValue", "timeout"},
        {"GET", "/v1/pushes/stream?until=soon", "", 400, "BadValue", "until"},
        {"GET", "/v1/pushes?topic=%zz", "", 400, "BadTarget", ""},
        {"POST", "/v1/pushes", "", 405, "MethodNotAllowed", ""},
        {"POST", "/v1/rules", R"({"colour":1,"action":{"end":"close"}})", 400, "UnknownMember",
         "colour"},
        {"POST", "/v1/rules", R"({"match":{"tokn":"x"},"action":{"end":"close"}})", 400,
         "UnknownMember", "match.tokn"},
        {"POST", "/v1/rules", R"({"id":"r1","action":{"end":"close"}})", 400, "BadValue", "id"},
        {"POST", "/v1/rules", R"({"match":{}})", 400, "MissingMember", "action"},
        {"POST", "/v1/rules", R"({"action":{"answer":{"status":429,"reason":"Unregistered"}}})",
         400, "BadValue", "action.answer.reason"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters because one row has a body of 70 KiB, which would otherwise fill
        // the trace of a failure.
        SCOPED_TRACE(c.method + " " + c.target.substr(0, 40) + " " + c.body.substr(0, 40));
        const auto answer = api(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.json.value("reason", ""), c.reason);
        EXPECT_EQ(answer.json.value("member", ""), c.member);
    }
    // A 405 names the methods that the path does take, and they differ between the collection and
    // a single device.
    EXPECT_EQ(api("PUT", "/v1/devices").allow, "POST, GET");
    EXPECT_EQ(api("GET", "/v1/devices/" + kNeverIssued).allow, "DELETE");
}

TEST_F(TestingApi, EveryPushIsRecordedWithItsHeadersPayloadAndFate) {
    const auto held = createDevice();
    // The keys are deliberately out of alphabetical order, zeta before aps before alpha, so the
    // comparison with the recorded payload fails if they are sorted on the way.
    const std::string payload = R"({"zeta":1,"aps":{"sound":"ping","alert":"hi"},"alpha":[2]})";
    auto call = alertPush(held, token_, payload);
    call.headers.push_back("apns-id: 0f8c2a5e-4b1d-4c6e-9a7f-3e2d1c0b9a88");
    auto provider = connectProvider();
    ASSERT_EQ(provider->call(call).status, 200);
    // Goes out on the same connection as the accepted push and must be recorded too, although its
    // token was never issued.
    ASSERT_EQ(provider->call(alertPush(kNeverIssued, token_)).status, 400);

    // A phone away: its push is stored, then delivered when it comes back.
    std::string phoneToken;
    { phoneToken = connectDevice()->registerDevice("phone-1"); }
    auto later = alertPush(phoneToken, token_);
    // The expiry lets pushd keep the push for the phone, whose connection has already ended.
    later.headers.push_back("apns-expiration: " + std::to_string(unixNow() + 3600));
    const auto stored = provider->call(later);
    ASSERT_EQ(stored.status, 200);
    EXPECT_EQ(api("GET", "/v1/pushes?apnsId=" + stored.apnsId).json["pushes"][0]["fate"], "stored");
    auto phone = connectDevice();
    // Registering again is what brings the stored push to the new connection. The test waits for
    // it, so the record has its final fate before it is read.
    phone->registerDevice("phone-1");
    ASSERT_TRUE(phone->waitForMessage("push"));

    const auto all = api("GET", "/v1/pushes");
    ASSERT_EQ(all.status, 200);
    const auto& pushes = all.json["pushes"];
    // An ASSERT because the lines below index into the list. The stored push counts once: its
    // later delivery changes the fate in its record and adds no fourth one.
    ASSERT_EQ(pushes.size(), 3U) << all.body;
    const auto& delivered = pushes[0];
    EXPECT_EQ(delivered["apnsId"], "0f8c2a5e-4b1d-4c6e-9a7f-3e2d1c0b9a88");
    EXPECT_EQ(delivered["deviceToken"], held);
    EXPECT_EQ(delivered["topic"], kTopic);
    EXPECT_EQ(delivered["pushType"], "alert");
    EXPECT_EQ(delivered["status"], 200);
    EXPECT_EQ(delivered["fate"], "delivered");
    EXPECT_EQ(delivered["payload"].dump(), payload);
    EXPECT_EQ(delivered["headers"]["apns-topic"], kTopic);
    EXPECT_EQ(delivered["headers"]["apns-priority"], "10");
    // The headers are recorded without authorization, and the check after this one looks for the
    // provider token in the whole answer, not just in the headers.
    EXPECT_FALSE(delivered["headers"].contains("authorization"));
    EXPECT_EQ(all.body.find(token_), std::string::npos) << "the provider token never shows";
    // Equal times are allowed, as a push can be answered within one tick of the clock.
    EXPECT_LE(delivered["receivedAt"], delivered["answeredAt"]);
    EXPECT_EQ(pushes[1]["status"], 400);
    EXPECT_EQ(pushes[1]["reason"], "BadDeviceToken");
    EXPECT_EQ(pushes[1]["fate"], "refused");
    EXPECT_EQ(pushes[2]["fate"], "delivered") << "the stored push, once its phone came back";
    EXPECT_LT(pushes[0]["id"], pushes[1]["id"]);

    // Ids grow in the order of the records, so "after" the first with a limit of 1 gives the
    // second and leaves out the third.
    const auto newer = api("GET", "/v1/pushes?after=" + pushes[0]["id"].dump() + "&limit=1");
    ASSERT_EQ(newer.json["pushes"].size(), 1U);
    EXPECT_EQ(newer.json["pushes"][0]["id"], pushes[1]["id"]);
    // Filters are combined: the record has to match both the status and the token.
    EXPECT_EQ(api("GET", "/v1/pushes?status=400&deviceToken=" + kNeverIssued).json["pushes"].size(),
              1U);

    EXPECT_EQ(api("DELETE", "/v1/pushes").status, 200);
    EXPECT_TRUE(api("GET", "/v1/pushes").json["pushes"].empty());
}

// Rules set over the API act at once, name themselves in the records, and go with a reset.
TEST_F(TestingApi, RulesAddedOverTheApiRefuseTheirPushesAndAreRecorded) {
    const auto held = createDevice();
    const auto added =
        api("POST", "/v1/rules",
            R"({"match":{"deviceToken":")" + held +
                R"("},"action":{"answer":{"status":429,"reason":"TooManyRequests"}}})");
    ASSERT_EQ(added.status, 201) << added.body;
    // The id is pushd's to give; a request that brings its own is refused in the table of bad
    // requests. It is needed below to find the rule in the record and to delete it.
    const auto id = added.json.value("id", "");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(api("GET", "/v1/rules").json["rules"].size(), 1U);

    const auto refused = push(held);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.reason(), "TooManyRequests");
    // A second device with the same topic, so only the token in the match can keep the rule from
    // applying.
    const auto other = createDevice();
    EXPECT_EQ(push(other).status, 200) << "the rule matches its own token only";
    const auto records = api("GET", "/v1/pushes?deviceToken=" + held).json["pushes"];
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["fate"], "refusedByRule");
    EXPECT_EQ(records[0]["rule"], id);
    EXPECT_EQ(records[0]["status"], 429);

    // Both bodies are valid JSON with known members, but one value is impossible: a probability of
    // 2, and a reason that does not go with status 429.
    const struct {
        std::string body;
        std::string member;
    } bad[] = {
        {R"({"match":{"probability":2},"action":{"answer":{"status":429,"reason":"TooManyRequests"}}})",
         "match.probability"},
        {R"({"match":{},"action":{"answer":{"status":429,"reason":"Unregistered"}}})",
         "action.answer.reason"},
    };
    for (const auto& c : bad) {
        const auto answer = api("POST", "/v1/rules", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        EXPECT_EQ(answer.json.value("member", ""), c.member) << answer.body;
    }
    EXPECT_EQ(api("POST", "/v1/rules", "{not json").status, 400);

    EXPECT_EQ(api("DELETE", "/v1/rules/" + id).status, 200);
    // Deleting the rule a second time finds nothing, which also shows that the first call really
    // removed it.
    EXPECT_EQ(api("DELETE", "/v1/rules/" + id).status, 404);
    EXPECT_EQ(push(held).status, 200) << "the rule is gone";

    // An empty match sets no condition. No push is made while this rule stands; it is only there
    // for the reset to clear.
    ASSERT_EQ(
        api("POST", "/v1/rules",
            R"({"match":{},"action":{"answer":{"status":500,"reason":"InternalServerError"}}})")
            .status,
        201);
    ASSERT_EQ(api("POST", "/v1/reset").status, 200);
    EXPECT_TRUE(api("GET", "/v1/rules").json["rules"].empty());
}

TEST_F(TestingApi, AWaitAnswersAsTheMatchingPushArrives) {
    const auto held = createDevice();
    const auto other = createDevice();
    ASSERT_EQ(push(other).status, 200);
    // The id of the newest record so far, as text for the query. With it as "after", the wait
    // passes over what was recorded before.
    const auto newest = api("GET", "/v1/pushes").json["pushes"].back()["id"].dump();

    const auto port = pushd_->apiPort();
    // Captures copies and calls apiCall directly with the port, so the second thread does not
    // touch the fixture while the test thread uses it.
    auto waiting = std::async(std::launch::async, [port, held, newest] {
        return apiCall(port, "GET",
                       "/v1/pushes/wait?timeout=30&deviceToken=" + held + "&after=" + newest);
    });
    // Whether the wait began before the push or not, the answer is the push: a later one
    // wakes it, an earlier one answers it at once.
    ASSERT_EQ(push(other).status, 200);
    // The push to the other device just before this must not end the wait, since its token does
    // not match; the answer has to hold this one alone.
    const auto pushed = push(held);
    ASSERT_EQ(pushed.status, 200);
    const auto answer = waiting.get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.json["pushes"].size(), 1U) << answer.body;
    EXPECT_EQ(answer.json["pushes"][0]["apnsId"], pushed.apnsId);

    // A wait that runs out is not an error: it answers 200 with an empty list.
    const auto none = api("GET", "/v1/pushes/wait?timeout=1&topic=no.such.app");
    EXPECT_EQ(none.status, 200);
    EXPECT_TRUE(none.json["pushes"].empty()) << none.body;

    // Waiters whose clients went away are dropped: pushd answers the next requests as ever.
    for (int client = 0; client < 20; ++client) {
        CURL* curl = curl_easy_init();
        const auto url =
            "http://127.0.0.1:" + std::to_string(port) + "/v1/pushes/wait?timeout=60&topic=gone";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // The client gives up after 50 milliseconds of a 60-second wait, which leaves pushd with a
        // waiter whose connection is gone. The result is ignored because a timeout is what is
        // wanted.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 50L);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    EXPECT_EQ(api("GET", "/v1/devices").status, 200);
}

// Reads the event stream until `until` says it has seen enough.
struct StreamReader {
    std::string text;
    // Fulfilled by the first bytes of the body and waited for on the test's thread. A promise can
    // be set only once, which is why openedSet guards it when more data comes.
    std::promise<void> opened;
    bool openedSet = false;
    // Gets the whole text so far, not just the newest piece, because an event may be split over
    // several calls.
    std::function<bool(const std::string&)> until;

    // Static because libcurl takes a plain function pointer; the reader comes back through the
    // last argument.
    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* self) {
        auto& reader = *static_cast<StreamReader*>(self);
        reader.text.append(data, size * count);
        if (!reader.openedSet) {
            reader.openedSet = true;
            reader.opened.set_value();
        }
        // Returning 0 for data that was offered makes libcurl abort the transfer. That is the way
        // out here, as the stream does not end after the event the test wants.
        return reader.until(reader.text) ? 0 : size * count;
    }
};

TEST_F(TestingApi, TheStreamCarriesEachRecordAsItIsMade) {
    const auto held = createDevice();
    StreamReader reader;
    // Enough means a push event with its data line and the blank line that closes it; stopping
    // sooner could leave half a record to parse.
    reader.until = [](const std::string& text) {
        return text.find("event: push\ndata: ") != std::string::npos &&
               text.find("\n\n", text.find("event: push")) != std::string::npos;
    };
    // Taken before the second thread starts, which may fulfil the promise at once.
    auto opened = reader.opened.get_future();
    const auto port = pushd_->apiPort();
    // The reader is captured by reference. It is declared before this future and so destroyed
    // after it, and the future's destructor waits for the thread, even when an ASSERT leaves the
    // test early.
    auto streaming = std::async(std::launch::async, [&reader, port] {
        CURL* curl = curl_easy_init();
        const auto url = "http://127.0.0.1:" + std::to_string(port) + "/v1/pushes/stream";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, StreamReader::onData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reader);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        long status = 0;
        // The result is not checked, since the transfer ends on purpose with a write error. The
        // response code was received before that and can still be read.
        curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        return status;
    });
    // The push has to come after the stream is open. This relies on pushd sending some bytes at
    // the opening, before there is an event.
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto pushed = push(held);
    ASSERT_EQ(pushed.status, 200);
    // Also ends the second thread's use of the reader, so its text can be read here from now on.
    EXPECT_EQ(streaming.get(), 200);

    // The 18 is the length of the marker searched for: 11 for "event: push", 1 for the newline and
    // 6 for "data: ". The record is one line of JSON from there to the next newline.
    const auto start = reader.text.find("event: push\ndata: ") + 18;
    const auto record =
        nlohmann::json::parse(reader.text.substr(start, reader.text.find('\n', start) - start));
    EXPECT_EQ(record["apnsId"], pushed.apnsId);
    EXPECT_EQ(record["deviceToken"], held);
    EXPECT_EQ(record["fate"], "delivered");
}

// A stream reader that reads nothing is dropped once what waits for it passes the cap, and said
// so once, while pushes go on being accepted.
TEST_F(TestingApi, AStreamReaderThatStopsReadingIsDropped) {
    // A bare socket, because libcurl would read the stream as it comes. Here nothing is received
    // from the socket after the request has been sent.
    const int reader = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(reader, 0);
    const int smallBuffer = 4096;  // so that the socket buffers hold little of the stream
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(pushd_->apiPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(reader, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /v1/pushes/stream HTTP/1.1\r\nHost: pushd\r\n\r\n";
    ASSERT_EQ(::send(reader, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));

    const auto held = createDevice();
    // The padding alone makes 2500 * 3900 = 9,750,000 bytes over the run, before the other members
    // of each event are counted.
    const std::string payload = R"({"aps":{},"pad":")" + std::string(3900, 'x') + R"("})";
    auto provider = connectProvider();
    int accepted = 0;
    constexpr int kPushes = 2500;  // some 11 MB of events: the cap and the buffers many times
    ASSERT_TRUE(provider->callContinuously(
        kPushes, 20, [&](int) { return alertPush(held, token_, payload); },
        [&](int, const ProviderAnswer& answer) { accepted += answer.status == 200 ? 1 : 0; }));
    // No push may fail or be lost to the stalled reader, whether made before it was dropped or
    // after.
    EXPECT_EQ(accepted, kPushes);
    ASSERT_TRUE(pushd_->waitForOutput("event stream's reader is too slow")) << pushd_->output();
    const auto output = pushd_->output();
    // Searches again from one character past the first match; finding nothing means that the
    // message was printed exactly once.
    EXPECT_EQ(output.find("too slow", output.find("too slow") + 1), std::string::npos);
    ::close(reader);
}

TEST_F(TestingApi, ResetForgetsTheRecordsToo) {
    ASSERT_EQ(push(createDevice()).status, 200);
    // Without a record to begin with, the empty list after the reset would prove nothing.
    ASSERT_EQ(api("GET", "/v1/pushes").json["pushes"].size(), 1U);
    ASSERT_EQ(api("POST", "/v1/reset").status, 200);
    EXPECT_TRUE(api("GET", "/v1/pushes").json["pushes"].empty());
}

class TestingApiWithToken : public TestingApi {
  protected:
    static constexpr const char* kApiToken = "s3cret-api-token";
    // Writes the token with a newline after it, while the requests send it without one, so the
    // accepted case also shows that the line's end is not taken as part of the token.
    std::vector<std::string> extraArguments() const override {
        const auto file = test::freshDirectory("api-token") / "token";
        std::ofstream(file) << kApiToken << "\n";
        return {"--api-token-file", file.string()};
    }
};

TEST_F(TestingApiWithToken, EveryRequestNeedsTheBearerToken) {
    const auto port = pushd_->apiPort();
    // No header and another scheme both count as a missing token. A bearer token with the last
    // letter in the wrong case, or only the beginning of the right one, is invalid.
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
        // Checked for the accepted request too: the token must appear neither in an answer nor, as
        // the last check says, in pushd's output.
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

    // A token file that is not a small regular file is refused at start, as relayd refuses
    // such credential files: a FIFO would hold pushd until someone wrote to it.
    const auto fifo = std::filesystem::path(::testing::TempDir()) /
                      ("pushd-api-token-fifo-" + std::to_string(::getpid()));
    // mkfifo fails if the path exists, so one left by an earlier run with the same process id is
    // removed first.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO and a directory, each with the words that pushd must use for it. The FIFO never gets
    // a writer, so an ordinary blocking open for reading would hang and waitForExit() would see no
    // exit.
    for (const auto& [file, reason] :
         {std::pair{fifo.string(), std::string("not a regular file (a FIFO)")},
          std::pair{std::filesystem::temp_directory_path().string(),
                    std::string("not a regular file (a directory)")}}) {
        auto withFile = test::PushdProcess::standardArguments(std::nullopt);
        withFile.insert(withFile.end(), {"--api-token-file", file});
        test::PushdProcess refused(withFile);
        EXPECT_EQ(refused.waitForExit(), 2) << file;
        EXPECT_NE(refused.output().find("--api-token-file " + file + ": " + reason),
                  std::string::npos)
            << refused.output();
    }
    std::filesystem::remove(fifo);

    arguments.insert(arguments.end(), {"--api-listen", "off"});
    test::PushdProcess quiet(arguments);
    ASSERT_TRUE(quiet.waitUntilListening()) << quiet.output();
    // Read only after pushd is listening, so that the startup messages are there to be searched.
    EXPECT_EQ(quiet.output().find("testing API"), std::string::npos);
    EXPECT_EQ(quiet.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvane::pushd::testing
