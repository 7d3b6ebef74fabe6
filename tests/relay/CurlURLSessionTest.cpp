// The libcurl client against a real HTTPS server on loopback: connection reuse, the idle
// timeout, shutdown, trust and requests it refuses to send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoopbackHttpsServer.h"
#include "TestPki.h"
#include "TestPkiServer.h"
#include "host/curl/CurlURLSession.h"
#include "platform/HTTPURLResponse.h"
#include "platform/URLError.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::testPkiFile;
using testing::CannedAnswer;
using testing::LoopbackHttpsServer;
using testing::serverAnswering;

// What one completion handler received, and how often it was called.
class Outcome {
  public:
    // The handler keeps a pointer to this Outcome, which must therefore stay alive until the call
    // has come, either by waiting for it or by outliving the session.
    URLSession::CompletionHandler handler() {
        return [this](std::optional<Data> body, std::shared_ptr<const URLResponse> response,
                      std::optional<NSError> error) {
            // Held through the notification, so a waiter cannot return and destroy this Outcome
            // while changed_ is still in use.
            const std::lock_guard lock(mutex_);
            body_ = std::move(body);
            response_ = std::move(response);
            error_ = std::move(error);
            // Counted, not just flagged, so that a handler called twice shows up in calls().
            ++calls_;
            changed_.notify_all();
        };
    }

    // Returns at the first call and does not look out for a second; false after 30 seconds without
    // one.
    bool waitForCall() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [this] { return calls_ > 0; });
    }
    int calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    std::string body() {
        const std::lock_guard lock(mutex_);
        // Keeps a missing body apart from an empty one, which gives "".
        return body_ ? std::string(body_->begin(), body_->end()) : "<none>";
    }
    int statusCode() {
        const std::lock_guard lock(mutex_);
        const auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(response_);
        // -1 stands for no response at all as well as for one that is not HTTP.
        return http ? http->statusCode() : -1;
    }
    long errorCode() {
        const std::lock_guard lock(mutex_);
        return error_ ? error_->code : 0;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Data> body_;
    std::shared_ptr<const URLResponse> response_;
    std::optional<NSError> error_;
    int calls_ = 0;
};

// `timeoutInterval` is in seconds. A malformed address throws, which fails the test at its cause
// and not later in a transfer.
URLRequest requestTo(const std::string& address, TimeInterval timeoutInterval = 60.0) {
    auto url = URL::withString(address);
    if (!url) {
        throw std::invalid_argument("not a URL: " + address);
    }
    return URLRequest(*url, URLRequest::CachePolicy::useProtocolCachePolicy, timeoutInterval);
}

CurlURLSession::Options trustingTestCA() {
    return {.extraTrustAnchorFile = testPkiFile("ca.pem")};
}

TEST(CurlURLSession, ReusesOneConnectionForRequestsInTurn) {
    const auto server =
        serverAnswering([](const testing::ReceivedRequest& request) -> testing::Answer {
            // Echoing the target lets the test see that each answer belongs to its own request,
            // although they share a connection.
            return CannedAnswer{.status = 200, .body = request.target};
        });
    CurlURLSession session(trustingTestCA());
    for (const std::string path : {"/first", "/second", "/third"}) {
        Outcome outcome;
        session.dataTask(requestTo(server->baseAddress() + path), outcome.handler())->resume();
        // Waiting here ends one transfer before the next begins; overlapping requests could need
        // connections of their own.
        ASSERT_TRUE(outcome.waitForCall());
        EXPECT_EQ(outcome.statusCode(), 200);
        EXPECT_EQ(outcome.body(), path);
    }
    EXPECT_EQ(server->acceptedConnections(), 1U);
}

TEST(CurlURLSession, TimeoutIntervalBoundsIdlenessNotTheWholeTransfer) {
    // One byte every half interval for three intervals: slower than a byte a second, which an
    // average rate would count as stalled, but never idle for more than half the interval.
    constexpr TimeInterval interval = 3.0;
    const std::string sixBytes = "abcdef";
    // The head is the first piece and each body byte a further one: six pauses of 1.5 s make 9 s
    // in all, three times the 3 s interval.
    testing::TrickledAnswer trickled{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n"},
                                     std::chrono::milliseconds(1'500)};
    for (const char byte : sixBytes) {
        trickled.pieces.emplace_back(1, byte);
    }
    const auto server =
        serverAnswering([&](const testing::ReceivedRequest& request) -> testing::Answer {
            if (request.target == "/stall") {
                // The head promises 10 bytes and only 2 follow, so the transfer can neither
                // complete nor make progress.
                return testing::StalledAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01"};
            }
            return trickled;
        });
    CurlURLSession session(trustingTestCA());

    Outcome slow;
    session.dataTask(requestTo(server->baseAddress() + "/trickle", interval), slow.handler())
        ->resume();
    ASSERT_TRUE(slow.waitForCall());
    EXPECT_EQ(slow.errorCode(), 0);
    EXPECT_EQ(slow.body(), sixBytes);

    Outcome stalled;
    session.dataTask(requestTo(server->baseAddress() + "/stall", 1.0), stalled.handler())->resume();
    ASSERT_TRUE(stalled.waitForCall());
    EXPECT_EQ(stalled.errorCode(), URLError::timedOut);
    // The two bytes that did arrive are not handed over along with the error.
    EXPECT_EQ(stalled.body(), "<none>");
}

TEST(CurlURLSession, ShutdownCancelsARunningTransferOnce) {
    const auto server = serverAnswering([](const testing::ReceivedRequest&) -> testing::Answer {
        return testing::HeldAnswer{CannedAnswer{.status = 200}};
    });
    // Declared outside the block so that it outlives the session, whose destruction calls the
    // handler.
    Outcome outcome;
    {
        CurlURLSession session(trustingTestCA());
        session.dataTask(requestTo(server->baseAddress() + "/held"), outcome.handler())->resume();
        // Makes sure the request has reached the server, so that a running transfer is cancelled
        // and not one still waiting to start.
        ASSERT_TRUE(server->waitForRequests(1));
    }
    // Read without waiting: the session's destructor must not return before the handler has been
    // called.
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_EQ(outcome.errorCode(), URLError::cancelled);
}

TEST(CurlURLSession, TaskResumedAfterShutdownIsCancelled) {
    auto session = std::make_unique<CurlURLSession>();
    Outcome outcome;
    // Nothing needs to listen at this address, since the task is first resumed when its session is
    // gone.
    const auto task = session->dataTask(requestTo("https://127.0.0.1:9/"), outcome.handler());
    session.reset();
    task->resume();
    // The second resume must not call the handler again. With no wait before the checks, the
    // cancellation has to be delivered within resume() itself.
    task->resume();
    EXPECT_EQ(outcome.calls(), 1);
    EXPECT_EQ(outcome.errorCode(), URLError::cancelled);
}

TEST(CurlURLSession, RefusesRequestsThatCouldSmuggleFields) {
    const auto server = serverAnswering([](const testing::ReceivedRequest&) -> testing::Answer {
        return CannedAnswer{.status = 200};
    });
    CurlURLSession session(trustingTestCA());
    // `change` puts one defect into a request that is otherwise valid.
    struct Case {
        std::string name;
        std::function<void(URLRequest&)> change;
    };
    const std::vector<Case> cases = {
        {"line break in a value",
         [](URLRequest& request) { request.addValue("a\r\nX-Injected: 1", "X-Note"); }},
        {"colon in a name", [](URLRequest& request) { request.addValue("1", "X-Bad: name"); }},
        {"blank in the method",
         [](URLRequest& request) { request.setHTTPMethod("GET / HTTP/1.1"); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so defects do not add up from one row to the next.
        URLRequest request = requestTo(server->baseAddress() + "/");
        row.change(request);
        Outcome outcome;
        session.dataTask(request, outcome.handler())->resume();
        ASSERT_TRUE(outcome.waitForCall());
        EXPECT_EQ(outcome.errorCode(), URLError::badURL);
    }
    // Counted over all rows: the refusal comes before a connection is opened, so the server never
    // sees any part of these requests.
    EXPECT_EQ(server->acceptedConnections(), 0U);
}

TEST(CurlURLSession, TrustsTheLocalCAOnlyWhenTheHostAddsIt) {
    const auto server = serverAnswering([](const testing::ReceivedRequest&) -> testing::Answer {
        return CannedAnswer{.status = 200, .body = "trusted"};
    });
    // Default options leave out the test CA, so the same server that is accepted below is rejected
    // here, and the difference lies in the trust anchor alone.
    CurlURLSession systemStoreOnly;
    Outcome untrusted;
    systemStoreOnly.dataTask(requestTo(server->baseAddress() + "/"), untrusted.handler())->resume();
    ASSERT_TRUE(untrusted.waitForCall());
    EXPECT_EQ(untrusted.errorCode(), URLError::serverCertificateHasUnknownRoot);

    CurlURLSession withLocalCA(trustingTestCA());
    Outcome trusted;
    withLocalCA.dataTask(requestTo(server->baseAddress() + "/"), trusted.handler())->resume();
    ASSERT_TRUE(trusted.waitForCall());
    EXPECT_EQ(trusted.body(), "trusted");

    // A trust file that cannot be loaded is reported by the constructor, before any request could
    // fail with a misleading certificate error.
    EXPECT_THROW(CurlURLSession({.extraTrustAnchorFile = testPkiFile("missing.pem")}),
                 std::runtime_error);
}

TEST(CurlURLSession, FollowsARedirectWithTheBody) {
    const auto server =
        serverAnswering([](const testing::ReceivedRequest& request) -> testing::Answer {
            if (request.target == "/moved") {
                // Status 307 requires the method and body to be kept, whereas clients commonly
                // turn a POST into a GET after 301 or 302. The relative Location has to be
                // resolved against the address of the first request.
                return CannedAnswer{.status = 307, .fields = {{"Location", "/landed"}}};
            }
            // The method and body come back in the answer, so "POST hi" shows that both were sent
            // a second time to the new target.
            return CannedAnswer{.status = 200, .body = request.method + " " + request.body};
        });
    CurlURLSession session(trustingTestCA());
    URLRequest request = requestTo(server->baseAddress() + "/moved");
    request.setHTTPMethod("POST");
    request.setHTTPBody(Data{'h', 'i'});
    Outcome outcome;
    session.dataTask(request, outcome.handler())->resume();
    ASSERT_TRUE(outcome.waitForCall());
    EXPECT_EQ(outcome.statusCode(), 200);
    EXPECT_EQ(outcome.body(), "POST hi");
}

}  // namespace
}  // namespace corvane
