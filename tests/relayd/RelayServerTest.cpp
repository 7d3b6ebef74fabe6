// relayd's HTTPS side on real sockets and real TLS, with the app's HTTP client, and a fake
// push service behind the transport seam.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AppClient.h"
#include "InProcessRelay.h"
#include "RawTlsClient.h"
#include "TestPki.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using test::AppClient;
using test::sendBody;

// 64 lowercase hex digits, a well-formed token, so that a row using it is refused for something
// other than its token.
constexpr auto kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Well past a time-out of relayd's own, shorter than its header and body time-outs.
constexpr auto kPromptly = 20s;

// Each line in `fields` must bring its own CRLF, because the CRLF added here is the empty line
// that ends the header section. Whatever is appended to the result is therefore body.
std::string header(const std::string& fields) {
    return "POST /push/send HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           fields + "\r\n";
}

// HTTP writes the chunk size in hexadecimal: chunk(10'000) starts with "2710". No closing chunk of
// size 0 is added, so a body made of these alone stays unfinished.
std::string chunk(std::size_t size) {
    std::ostringstream text;
    text << std::hex << size << "\r\n" << std::string(size, 'x') << "\r\n";
    return text.str();
}

// The app's HTTP client sending `size` bytes as the body, with a declared length or chunked.
test::AppResponse postStreamed(const std::string& url, const std::filesystem::path& ca,
                               std::size_t size, bool chunked) {
    // Produces the body on demand, so none of it has to be built in memory. Once `left` is 0 the
    // callback returns 0, which libcurl takes as the end of the body; that is what ends the
    // chunked variant, where no length is given. libcurl keeps only a pointer to `source`, which
    // lives until the transfer is over.
    struct Source {
        std::size_t left;
        static std::size_t read(char* into, std::size_t unit, std::size_t count, void* self) {
            auto& source = *static_cast<Source*>(self);
            const auto taken = std::min(unit * count, source.left);
            std::fill_n(into, taken, 'x');
            source.left -= taken;
            return taken;
        }
    } source{size};
    test::AppResponse response;
    CURL* easy = curl_easy_init();
    curl_slist* fields = curl_slist_append(nullptr, "Content-Type: application/json");
    // An "Expect:" without a value stops libcurl from announcing a large body with "Expect:
    // 100-continue" and waiting for a go-ahead, so the body with a declared length starts at once.
    fields = curl_slist_append(fields, chunked ? "Transfer-Encoding: chunked" : "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Source::read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    if (!chunked) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    // curl_easy_setopt is variadic and cannot convert a lambda itself, so the unary plus makes it
    // a plain function pointer. The callback must report every byte as taken, since libcurl aborts
    // the transfer on a smaller count.
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t unit, std::size_t count, void* body) -> std::size_t {
            static_cast<std::string*>(body)->append(data, unit * count);
            return unit * count;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
    response.result = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    // libcurl does not copy the header list, so it may be freed only after the transfer.
    curl_slist_free_all(fields);
    curl_easy_cleanup(easy);
    return response;
}

// GoogleTest builds a new fixture for each test, so the requests recorded by the transport start
// from none each time. The member order matters: relay_ is built from pki_, and transport_ and
// url_ are taken from relay_. The leading :: is needed because plain `testing` finds the nearer
// namespace that holds InProcessRelay.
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

// A row of the refusal table: what to send, then the status and the bare reason, which the test
// wraps as {"reason": ...} before comparing.
struct Refusal {
    std::string method;
    std::string path;
    std::string body;
    long status;
    std::string reason;
};

TEST_F(RelayServerTest, RefusedRequestsGetAReasonAndNothingIsSent) {
    const std::string token = kToken;
    // Near neighbours in the table separate one check from the next. "abc" is hex of odd length,
    // "zz" has an even length but is not hex, and 514 times 'a' is even-length hex, which leaves
    // only its length to refuse. A title of 4,100 characters is refused for the payload it would
    // make, one of 20,000 already for the size of the request. The byte \xff is not valid UTF-8,
    // so that body does not count as JSON.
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
        // With exceptions off, a body that is not JSON parses to a discarded value, which fails
        // the comparison for that row instead of throwing out of the test.
        EXPECT_EQ(nlohmann::json::parse(response.body, nullptr, false),
                  nlohmann::json({{"reason", refusal.reason}}));
    }
    EXPECT_TRUE(transport_.requests().empty());
}

// A body over the limit is refused as soon as that is known and never held in memory; the
// rest of it is read and dropped so that the client gets to read the answer.
TEST_F(RelayServerTest, TooLargeBodyIsRefusedWithoutBeingReadAndTheClientReadsTheAnswer) {
    struct RawCase {
        std::string name;
        std::string sent;  // everything the client sends before it reads
    };
    // The first row leaves relayd nothing but the declared length to decide on. The second
    // declares no length, so the bytes have to be counted as the chunks arrive.
    const std::vector<RawCase> rawCases{
        {"a declared 1 MiB whose body is never sent", header("Content-Length: 1048576\r\n")},
        {"a chunk past the limit, nothing after it",
         header("Transfer-Encoding: chunked\r\n") + chunk(10'000) + chunk(10'000)},
        {"a 2 MB body written whole before reading",
         header("Content-Length: 2000000\r\n") + std::string(2'000'000, 'x')},
    };
    for (const auto& row : rawCases) {
        SCOPED_TRACE(row.name);
        testing::RawTlsClient client(relay_.port());
        // For the 2 MB row this succeeds only if relayd goes on reading after it has decided.
        // Closing a socket with unread data makes TCP send a reset, which can fail the client's
        // write or discard the answer before it is read.
        ASSERT_TRUE(client.send(row.sent));
        const auto received = client.readUntilClosed(kPromptly);
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(received.bytes.rfind("HTTP/1.1 413 ", 0), 0u) << received.bytes;
        EXPECT_NE(received.bytes.find("Connection: close"), std::string::npos) << received.bytes;
        EXPECT_NE(received.bytes.find(R"({"reason":"RequestTooLarge"})"), std::string::npos);
        EXPECT_TRUE(received.closed);
    }
    // The app's own HTTP client stops sending when the answer comes and must see it whole.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "2 MB chunked" : "2 MB with its length");
        const auto response = postStreamed(url_, pki_ / "ca.pem", 2'000'000, chunked);
        ASSERT_EQ(response.result, CURLE_OK) << curl_easy_strerror(response.result);
        EXPECT_EQ(response.status, 413);
        EXPECT_EQ(response.body, R"({"reason":"RequestTooLarge"})");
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
    // The counts 1 and 0 prove the reuse: relayd left the connection open after its first answer
    // and the second post travelled over it.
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
    // "0400" is well-formed hex and passes relayd's own token check, so this BadDeviceToken comes
    // from the fake push service and shows that its status and reason are handed on. A broken
    // connection has neither, and relayd answers 502 itself.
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

    // The post blocks until its answer is released, so it needs a thread of its own, and a client
    // of its own as idleApp is used meanwhile.
    auto underWay = std::async(std::launch::async, [&] {
        AppClient app(pki_ / "ca.pem");
        return app.post(url_, sendBody("t", "", "02"));
    });
    // Token 01 was the first request and 02 is the second. Stopping before 02 has reached the push
    // service would not test a request under way.
    ASSERT_TRUE(transport_.waitForRequests(2, 60s));
    // Connections without a complete request: nothing to answer, so they end at once.
    std::vector<std::unique_ptr<testing::RawTlsClient>> incomplete;
    for (const auto* sent :
         {"POST /push/send HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le",
          "POST /push/send HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n{\"title\""}) {
        incomplete.push_back(std::make_unique<testing::RawTlsClient>(relay_.port()));
        ASSERT_TRUE(incomplete.back()->send(sent));
    }
    // Served after the incomplete ones have been read: relayd holds them in that state now.
    ASSERT_EQ(idleApp.post(url_, sendBody("t", "", "")).status, 400);
    relay_.stop();
    for (const auto& client : incomplete) {
        const auto received = client->readUntilClosed(kPromptly);
        EXPECT_TRUE(received.closed);
        // No bytes at all: the connection is closed without even an HTTP error.
        EXPECT_EQ(received.bytes, "");
    }

    // Not serving anyone else: neither a new connection nor the kept-alive idle one.
    AppClient lateApp(pki_ / "ca.pem");
    // Any HTTP answer, a refusal included, would give CURLE_OK, so this demands that none came.
    EXPECT_NE(lateApp.post(url_, sendBody("t", "", "03")).result, CURLE_OK);
    const auto idleAgain = idleApp.post(url_, sendBody("t", "", "04"));
    EXPECT_NE(idleAgain.result, CURLE_OK);
    // The held answer must keep relayd from finishing, so this check has to come before
    // releaseAnswers.
    EXPECT_FALSE(relay_.waitUntilStopped(200ms));

    transport_.releaseAnswers();
    const auto answered = underWay.get();
    EXPECT_EQ(answered.status, 200);
    EXPECT_NE(answered.headers.find("Connection: close"), std::string::npos) << answered.headers;
    EXPECT_TRUE(relay_.waitUntilStopped(60s));
    // Only 01 and 02 got through: relayd refused the empty token itself, and 03 and 04 were never
    // served.
    EXPECT_EQ(transport_.requests().size(), 2u);
}

}  // namespace
}  // namespace corvane::relayd
