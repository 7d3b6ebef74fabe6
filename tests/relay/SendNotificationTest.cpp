// The relay request end to end: sendNotification through the libcurl client to a real HTTPS
// server on loopback, with standard output captured at the file descriptor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ClosedPort.h"
#include "CountingURLSession.h"
#include "LoopbackHttpsServer.h"
#include "StandardOutputCapture.h"
#include "TestPki.h"
#include "TestPkiServer.h"
#include "host/curl/CurlURLSession.h"
#include "platform/HTTPURLResponse.h"
#include "platform/Installed.h"
#include "relay/SendNotification.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::testPkiFile;
using testing::CannedAnswer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LoopbackHttpsServer;
using testing::serverAnswering;

// deviceModel and systemVersion end up in the User-Agent field, the other three in the JSON body.
// Tests replace the fields they are about and keep the rest.
RelayRequestTexts someTexts() {
    return {.title = "Hello",
            .subtitle = "From the bench",
            .deviceToken = "00ff10ab",
            .deviceModel = "iPhone",
            .systemVersion = "17.2"};
}

// What standard output received while `action` ran. Nothing is asserted meanwhile, so that
// a failure's message is not captured with it.
std::string standardOutputOf(const std::function<void()>& action) {
    const testing::StandardOutputCapture capture;
    action();
    return capture.text();
}

// The lambda owns a copy of the answer, as the server's thread calls it after this function has
// returned, once per request.
LoopbackHttpsServer::Answering always(testing::Answer answer) {
    return [answer](const testing::ReceivedRequest&) { return answer; };
}

// The app's shared HTTP client is the real libcurl one, trusting the test CA, seen through a
// counter so that a test can wait until the relay's answer has been handled.
class SendNotificationTest : public ::testing::Test {
  protected:
    // What standard output received while `send` ran and until `completions` answers were
    // handled by `counting`'s client.
    static std::string outputOf(const testing::CountingURLSession& counting,
                                const std::function<void()>& send, std::size_t completions = 1) {
        // Set inside the captured run but checked after it, as a failed expectation could print
        // into the captured text.
        bool handled = false;
        const std::string text = standardOutputOf([&] {
            // Read before the send, so an answer handled before the wait begins still counts.
            // After one earlier completion, the wait for one more is for a total of 1 + 1 = 2.
            const std::size_t before = counting.completionsReturned();
            send();
            handled = counting.waitForCompletions(before + completions);
        });
        EXPECT_TRUE(handled) << "the relay's answer was not handled in time";
        return text;
    }

    std::string outputOf(const std::function<void()>& send) { return outputOf(counting_, send); }

    std::string outputOfSending(const std::string& baseAddress,
                                const RelayRequestTexts& texts = someTexts()) {
        return outputOf([&] { sendNotification(baseAddress, texts); });
    }

    // The same through a shared client of its own, whose idle timeout is capped.
    static std::string outputOfSendingWithIdleTimeoutCap(
        const std::string& baseAddress, std::optional<std::chrono::milliseconds> idleTimeoutCap) {
        CurlURLSession client(
            {.extraTrustAnchorFile = testPkiFile("ca.pem"), .idleTimeoutCap = idleTimeoutCap});
        testing::CountingURLSession counting(client);
        // Declared last and so destroyed first, while the counter and the client behind it still
        // exist.
        const Installed<URLSession>::Replacement installed(counting);
        return outputOf(counting, [&] { sendNotification(baseAddress, someTexts()); });
    }

    // The order of these members matters: counting_ wraps client_ and installed_ refers to
    // counting_, so each is built after what it uses and destroyed before it.
    CurlURLSession client_{{.extraTrustAnchorFile = testPkiFile("ca.pem")}};
    testing::CountingURLSession counting_{client_};
    Installed<URLSession>::Scope installed_{counting_};
};

TEST_F(SendNotificationTest, PostsJSONToThePushSendPathWithTheUserAgent) {
    struct Case {
        std::string model;
        std::string version;
        std::string userAgent;
    };
    const std::vector<Case> cases = {
        {"iPhone", "17.2", "Corvane/1.00 | iPhoneOS 17.2"},
        {"iPad", "17.4.1", "Corvane/1.00 | iPadOS 17.4.1"},
    };
    // One server serves all rows, so the row at `index` is its request number index + 1 and sits
    // at `index` in requests().
    const auto server = serverAnswering(always(CannedAnswer{.status = 200, .body = "queued"}));
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& row = cases[index];
        SCOPED_TRACE(row.userAgent);
        RelayRequestTexts texts = someTexts();
        texts.deviceModel = row.model;
        texts.systemVersion = row.version;

        EXPECT_EQ(outputOfSending(server->baseAddress(), texts), "Response Data: queued\n");

        ASSERT_TRUE(server->waitForRequests(index + 1));
        const testing::ReceivedRequest request = server->requests().at(index);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/push/send");
        EXPECT_THAT(request.values("Content-Type"), ElementsAre("application/json"));
        EXPECT_THAT(request.values("User-Agent"), ElementsAre(row.userAgent));
        // libcurl can add "Expect: 100-continue" to a POST by itself, which holds the body back
        // until the server agrees or a wait runs out.
        EXPECT_THAT(request.values("Expect"), IsEmpty());
        const auto body = nlohmann::ordered_json::parse(request.body);
        // ordered_json keeps the keys as they came and dump() adds no spaces, so the texts match
        // only if the body had none between its tokens.
        EXPECT_EQ(body.dump(), request.body) << "the body is compact JSON";
        EXPECT_EQ(body, (nlohmann::ordered_json{{"title", "Hello"},
                                                {"subTitle", "From the bench"},
                                                {"deviceToken", "00ff10ab"}}));
    }
}

TEST_F(SendNotificationTest, RelayReadsBackExactlyTheTypedTexts) {
    // The rows hold what JSON must escape or keep: quotes and backslashes, a typed backslash and n
    // next to real line breaks, control characters, text beyond ASCII and empty strings. The NUL
    // is appended as a char because a literal converted to std::string would end at it.
    const std::vector<RelayRequestTexts> cases = {
        {.title = "Say \"hi\"", .subtitle = "back\\slash \\n", .deviceToken = "No Token"},
        {.title = "line\nbreak\r\n", .subtitle = "tab\t bell\a nul", .deviceToken = "00ff"},
        {.title = std::string("control \x01\x1f\x7f and ") + '\0' + " inside",
         .subtitle = "",
         .deviceToken = "ab"},
        {.title = "Grüße aus Köln", .subtitle = "東京 🚀 ñ", .deviceToken = "No Token"},
        {.title = "", .subtitle = "only a subtitle", .deviceToken = ""},
    };
    const auto server = serverAnswering(always(CannedAnswer{.status = 200}));
    for (std::size_t index = 0; index < cases.size(); ++index) {
        RelayRequestTexts texts = cases[index];
        texts.deviceModel = "iPhone";
        texts.systemVersion = "17.2";

        EXPECT_EQ(outputOfSending(server->baseAddress(), texts), "Response Data: \n");

        ASSERT_TRUE(server->waitForRequests(index + 1));
        // Parsing undoes the escapes, so the comparison is about the text the relay would read and
        // doesn't depend on which of JSON's escape forms was written.
        const auto body = nlohmann::json::parse(server->requests().at(index).body);
        ASSERT_TRUE(body.is_object());
        EXPECT_EQ(body.size(), 3U);
        EXPECT_EQ(body.at("title").get<std::string>(), texts.title) << "case " << index;
        EXPECT_EQ(body.at("subTitle").get<std::string>(), texts.subtitle) << "case " << index;
        EXPECT_EQ(body.at("deviceToken").get<std::string>(), texts.deviceToken) << "case " << index;
    }
}

TEST_F(SendNotificationTest, LogsTheRelaysAnswerOnceKeepingTheBodysLineBreaks) {
    struct Case {
        std::string name;
        testing::Answer answer;
        std::string output;
    };
    // 200 and 299 succeed and 300 doesn't, which marks the upper edge of the success range. Past
    // it the status is printed and the body left out, so "BadDeviceToken" doesn't appear; within
    // it a body that isn't UTF-8 prints nothing at all.
    const std::vector<Case> cases = {
        {"200 with a body", CannedAnswer{.status = 200, .body = "queued"},
         "Response Data: queued\n"},
        {"299 counts as success", CannedAnswer{.status = 299, .body = "fine"},
         "Response Data: fine\n"},
        {"300", CannedAnswer{.status = 300, .body = "choose"}, "HTTP Status Code: 300\n"},
        {"404 with a body", CannedAnswer{.status = 404, .body = R"({"reason":"BadDeviceToken"})"},
         "HTTP Status Code: 404\n"},
        {"500", CannedAnswer{.status = 500}, "HTTP Status Code: 500\n"},
        {"200 with an empty body", CannedAnswer{.status = 200}, "Response Data: \n"},
        {"200 with a line break", CannedAnswer{.status = 200, .body = "two\nlines"},
         "Response Data: two\nlines\n"},
        {"200 that is not UTF-8", CannedAnswer{.status = 200, .body = "caf\xe9 \xff"}, ""},
        // On the wire a 1xx status is provisional: the final answer never came.
        {"199 and then nothing",
         testing::RawAnswer{"HTTP/1.1 199 Early\r\nContent-Length: 0\r\n\r\n"},
         "Error: The server closed the connection before the answer was complete.\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto server = serverAnswering(always(row.answer));
        // This waits for the completion even in the row that prints nothing, so empty output there
        // means that the answer was handled, not that it is still on its way.
        EXPECT_EQ(outputOfSending(server->baseAddress()), row.output);
    }
}

TEST_F(SendNotificationTest, InvalidBaseAddressPrintsInvalidURLAndSendsNothing) {
    // With the path appended these become addresses that URL::withString refuses: "" gives
    // "/push/send" and "relay.example" gives "relay.example/push/send", both without a scheme.
    for (const std::string base : {"", "relay.example", "https://relay example.com",
                                   "https://localhost:99999", "https://[::1"}) {
        SCOPED_TRACE(base);
        // No task is made, so there is no completion to wait for and outputOf would run into its
        // time limit. The message must be out before sendNotification returns.
        EXPECT_EQ(standardOutputOf([&] { sendNotification(base, someTexts()); }), "Invalid URL\n");
    }
    EXPECT_EQ(counting_.tasksMade(), 0U);
}

TEST_F(SendNotificationTest, ReturnsWhileTheRelayHoldsItsAnswer) {
    const auto server =
        serverAnswering(always(testing::HeldAnswer{CannedAnswer{.status = 200, .body = "late"}}));
    std::future_status sending = std::future_status::deferred;
    bool requestArrived = false;
    std::size_t completionsWhileHeld = 0;
    const std::string output = outputOf([&] {
        // Runs on its own thread, so a send that blocks shows up as a timeout after 30 seconds
        // instead of hanging the test. The future's destructor waits for that thread at the end of
        // this lambda, after the answers were released, so even a blocked send can finish.
        auto send = std::async(std::launch::async,
                               [&] { sendNotification(server->baseAddress(), someTexts()); });
        sending = send.wait_for(30s);
        requestArrived = server->waitForRequests(1);
        // Must be read after the request arrived and before the release: zero at this point shows
        // that the relay's answer was still outstanding. outputOf then waits for the completion
        // that the release brings about.
        completionsWhileHeld = counting_.completionsReturned();
        server->releaseHeldAnswers();
    });
    EXPECT_EQ(sending, std::future_status::ready) << "sendNotification waited for the answer";
    EXPECT_TRUE(requestArrived);
    EXPECT_EQ(completionsWhileHeld, 0U);
    EXPECT_EQ(output, "Response Data: late\n");
}

TEST_F(SendNotificationTest, TitleThatIsNotUTF8GoesWithoutABody) {
    const auto server = serverAnswering(always(CannedAnswer{.status = 200, .body = "ok"}));
    RelayRequestTexts texts = someTexts();
    // 0xC3 0x28 can't be written as JSON text, yet the request still goes out as a POST, with an
    // empty body and the JSON content type.
    texts.title = "broken \xc3\x28";

    EXPECT_EQ(outputOfSending(server->baseAddress(), texts), "Response Data: ok\n");

    ASSERT_TRUE(server->waitForRequests(1));
    const testing::ReceivedRequest request = server->requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/push/send");
    EXPECT_EQ(request.body, "");
    EXPECT_THAT(request.values("Content-Length"), ElementsAre("0"));
    EXPECT_THAT(request.values("Content-Type"), ElementsAre("application/json"));
}

TEST_F(SendNotificationTest, EachTransportFailureGivesOneErrorLine) {
    struct Case {
        std::string name;
        std::string certificate;  // Empty: nobody listens.
        testing::Answer answer;
        std::string output;
        // Only where the failure is a time-out: elsewhere a slow handshake on a loaded
        // machine must not turn into one.
        std::optional<std::chrono::milliseconds> idleTimeoutCap{};
    };
    // The stalled row announces 100 bytes and sends the 7 of "partial", so the client waits for 93
    // more until the 2-second cap ends it. In the certificate rows the handshake fails first, so
    // their CannedAnswer isn't sent.
    const std::vector<Case> cases = {
        {"connection refused", "", {}, "Error: Could not connect to the server.\n"},
        {"certificate from an unknown authority", "other-localhost", CannedAnswer{},
         "Error: The server's certificate is not signed by a trusted authority.\n"},
        {"certificate for another host", "wronghost", CannedAnswer{},
         "Error: The server's certificate is for another host.\n"},
        {"server stops sending mid-answer", "localhost",
         testing::StalledAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"},
         "Error: The request timed out.\n", 2s},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Such a row needs no server and its answer is unused. `refusing` has to live through the
        // send, as the address is built from its port.
        if (row.certificate.empty()) {
            const test::ClosedPort refusing;
            EXPECT_EQ(outputOfSending("https://127.0.0.1:" + std::to_string(refusing.port())),
                      row.output);
            continue;
        }
        const auto server = serverAnswering(always(row.answer), row.certificate);
        EXPECT_EQ(outputOfSendingWithIdleTimeoutCap(server->baseAddress(), row.idleTimeoutCap),
                  row.output);
    }
}

TEST_F(SendNotificationTest, ASendThatLosesItsConnectionIsNotSentAgain) {
    // The first send leaves a kept-alive connection; the relay reads the second send whole and
    // resets the connection, so only the relay knows whether the push went on. A third send is
    // the sentinel: any resend of the second would have come before it.
    struct Case {
        std::string name;
        std::string title;
        bool secondOnTheKeptConnection;
    };
    const std::vector<Case> cases = {
        {"with a body", "Hello", true},
        // Nothing to rewind, so nothing tells curl that a resend would repeat the request.
        {"without a body (a title that is not UTF-8)", "broken \xc3\x28", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        RelayRequestTexts texts = someTexts();
        texts.title = row.title;
        // Declared before the server, so it outlives the thread that runs the callback. That
        // thread alone touches it, so it needs no lock.
        std::size_t answered = 0;
        const auto server = serverAnswering([&answered](const testing::ReceivedRequest&) {
            ++answered;
            // Answers go by the order in which requests arrive, whichever send they belong to:
            // "first", a reset, then "later". If the client resent the second request, the copy
            // would be request 3, the second send would log "later" instead of the error, and four
            // requests would be recorded.
            return answered == 1   ? testing::Answer{CannedAnswer{.status = 200, .body = "first"}}
                   : answered == 2 ? testing::Answer{testing::ResetAnswer{}}
                                   : testing::Answer{CannedAnswer{.status = 200, .body = "later"}};
        });
        EXPECT_EQ(outputOfSending(server->baseAddress(), texts), "Response Data: first\n");
        EXPECT_EQ(outputOfSending(server->baseAddress(), texts),
                  "Error: The server closed the connection before the answer was complete.\n");
        EXPECT_EQ(outputOfSending(server->baseAddress(), texts), "Response Data: later\n");

        const std::vector<testing::ReceivedRequest> requests = server->requests();
        // Three sends must make three requests; stopping here on a mismatch also protects the
        // indexing below.
        ASSERT_EQ(requests.size(), 3U);
        // Equal numbers mean that the second send used the connection kept from the first. The row
        // without a body expects different numbers, so its second send must have opened a new
        // connection.
        EXPECT_EQ(requests[1].connection == requests[0].connection, row.secondOnTheKeptConnection);
    }
}

// The answer's logging for what a client may hand over but this server cannot make: a final
// 1xx status, an answer that is not HTTP, no body at all.
class ScriptedURLSession final : public URLSession {
  public:
    struct Outcome {
        std::optional<Data> body;
        std::shared_ptr<const URLResponse> response;
        std::optional<NSError> error;
    };
    explicit ScriptedURLSession(Outcome outcome) : outcome_(std::move(outcome)) {}

    // The request is ignored: whatever is sent, the task carries the scripted outcome and reports
    // nothing until resume().
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest,
                                                 CompletionHandler completionHandler) override {
        class Task final : public URLSessionDataTask {
          public:
            Task(Outcome outcome, CompletionHandler handler)
                : outcome_(std::move(outcome)), handler_(std::move(handler)) {}
            // Calls the handler on the caller's thread before returning, so the log is complete
            // when sendNotification returns and the test needs no waiting.
            void resume() override { handler_(outcome_.body, outcome_.response, outcome_.error); }

          private:
            Outcome outcome_;
            CompletionHandler handler_;
        };
        return std::make_shared<Task>(outcome_, std::move(completionHandler));
    }

  private:
    Outcome outcome_;
};

TEST(RelayAnswerLog, FollowsTheOrderErrorStatusBody) {
    const auto url = URL::withString("https://127.0.0.1:8443/push/send");
    ASSERT_TRUE(url);
    const auto http = [&](int status) { return std::make_shared<HTTPURLResponse>(url, status); };
    const auto bytes = [](std::string_view text) { return Data(text.begin(), text.end()); };
    // The log shows localizedDescription alone; domain and code don't appear in "Error: Lost."
    const NSError lost{
        .domain = "NSURLErrorDomain", .code = -1005, .localizedDescription = "Lost."};
    struct Case {
        std::string name;
        ScriptedURLSession::Outcome outcome;
        std::string output;
    };
    // An error wins over status and body, then a status outside the 200s wins over the body, and
    // otherwise the body is printed if there is one. The third row has all three and prints just
    // the error. A response that isn't HTTP, or no response, goes straight to the body. A missing
    // body prints nothing, unlike an empty one, which still gives the "Response Data: " line.
    const std::vector<Case> cases = {
        {"final 199", {bytes("early"), http(199), {}}, "HTTP Status Code: 199\n"},
        {"200", {bytes("ok"), http(200), {}}, "Response Data: ok\n"},
        {"error with a partial answer", {bytes("part"), http(500), lost}, "Error: Lost.\n"},
        {"answer that is not HTTP",
         {bytes("plain"), std::make_shared<URLResponse>(url), {}},
         "Response Data: plain\n"},
        {"no response but a body", {bytes("x"), nullptr, {}}, "Response Data: x\n"},
        {"success without any body", {std::nullopt, http(204), {}}, ""},
        {"nothing at all", {std::nullopt, nullptr, {}}, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedURLSession session(row.outcome);
        const Installed<URLSession>::Scope installed(session);
        EXPECT_EQ(standardOutputOf([] { sendNotification("https://127.0.0.1:8443", someTexts()); }),
                  row.output);
    }
}

}  // namespace
}  // namespace corvane
