// The one classification of curl's failures, seen from real transfers of the shared loop:
// each failure that a caller meets, made for real on loopback, and the kind it gets.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClosedPort.h"
#include "LoopbackHttpsServer.h"
#include "TestPki.h"
#include "TestPkiServer.h"
#include "curl/Loop.h"
#include "curl/Transfer.h"
#include "tls/TrustAnchors.h"

namespace corvane::curl {
namespace {

using namespace std::chrono_literals;
using test::testPkiFile;
using testing::Answer;
using testing::CannedAnswer;
using testing::LoopbackHttpsServer;

// Throws instead of asserting because it returns a value; GoogleTest reports the exception as a
// failure of the test.
std::shared_ptr<const tls::TrustAnchors> testCA() {
    auto anchors = tls::TrustAnchors::fromPemFile(testPkiFile("ca.pem"));
    if (!anchors) {
        throw std::runtime_error("the test PKI has no ca.pem");
    }
    return std::make_shared<const tls::TrustAnchors>(std::move(*anchors));
}

// Sets a transfer up as a caller would: verified TLS, the test CA trusted, and whatever the
// case adds.
Transfer::Setup setupFor(std::string url, std::function<void(Transfer&)> more) {
    // The CA is loaded here, while setupFor runs, and not when the lambda is called, so a missing
    // ca.pem throws in the test's own thread. The captures own the URL and the case's function for
    // as long as the setup lives.
    return [url = std::move(url), more = std::move(more),
            anchors = testCA()](Transfer& transfer) -> Expected<void, Failure> {
        curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(transfer.handle(), CURLOPT_SSL_VERIFYPEER, 1L);
        // 2L also requires the certificate to name the host, which the wronghost row depends on.
        curl_easy_setopt(transfer.handle(), CURLOPT_SSL_VERIFYHOST, 2L);
        // Rows without extras pass nullptr, and calling an empty std::function would throw. It
        // runs after the options above, so a row can override them.
        if (more) {
            more(transfer);
        }
        return transfer.trust(anchors);
    };
}

Transfer::Outcome run(Loop& loop, Transfer::Setup setup) {
    // Shared with the callback, so the promise is still there if the transfer completes after run
    // has given up and thrown.
    auto outcome = std::make_shared<std::promise<Transfer::Outcome>>();
    auto future = outcome->get_future();
    loop.submit(std::make_unique<Transfer>(std::move(setup), [outcome](Transfer::Outcome result) {
        outcome->set_value(std::move(result));
    }));
    // Far above the 300 ms limits in the cases, so a transfer that hangs becomes a failure and
    // does not block the tests.
    if (future.wait_for(60s) != std::future_status::ready) {
        throw std::runtime_error("the transfer did not complete");
    }
    return future.get();
}

std::unique_ptr<Loop> startLoop() {
    auto loop = Loop::start({.name = "test",
                             .maximumIdleConnections = std::nullopt,
                             .maximumConnectionsPerHost = std::nullopt,
                             .multiplexHttp2 = false,
                             .longestRunningWait = 50ms});
    if (!loop) {
        throw std::runtime_error(loop.error().message);
    }
    return std::move(*loop);
}

struct FailureCase {
    std::string name;
    std::optional<std::string> serverCertificate;  // none: nothing listens on the port
    Answer answer;
    std::function<void(Transfer&)> setup;
    FailureKind expected;
};

TEST(CurlFailure, EachFailureOnLoopbackGetsItsKind) {
    // The two stalled rows promise 10 body bytes, send 2 and stay open, so a time limit has to end
    // them; the raw row sends the same bytes and closes, which is a lost connection. The last
    // row's body of 15 bytes passes its limit of 8.
    const std::vector<FailureCase> cases{
        {"refused port", std::nullopt, CannedAnswer{}, nullptr, FailureKind::cannotConnect},
        {"certificate from an untrusted CA", "other-localhost", CannedAnswer{}, nullptr,
         FailureKind::serverCertificateUntrusted},
        {"certificate for another host name", "wronghost", CannedAnswer{}, nullptr,
         FailureKind::serverCertificateForAnotherHost},
        {"time limit ran out", "localhost",
         testing::StalledAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01"},
         [](Transfer& transfer) { curl_easy_setopt(transfer.handle(), CURLOPT_TIMEOUT_MS, 300L); },
         FailureKind::timedOut},
        {"idle for too long", "localhost",
         testing::StalledAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01"},
         [](Transfer& transfer) { static_cast<void>(transfer.failWhenIdleFor(300ms)); },
         FailureKind::timedOut},
        {"connection closed mid-body", "localhost",
         testing::RawAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01"}, nullptr,
         FailureKind::connectionLost},
        {"redirects without end", "localhost",
         CannedAnswer{.status = 302, .fields = {{"Location", "/again"}}},
         [](Transfer& transfer) {
             curl_easy_setopt(transfer.handle(), CURLOPT_FOLLOWLOCATION, 1L);
             // Each request is redirected to /again, so two redirects are followed and the third
             // one fails.
             curl_easy_setopt(transfer.handle(), CURLOPT_MAXREDIRS, 2L);
         },
         FailureKind::tooManyRedirects},
        {"body over the limit", "localhost", CannedAnswer{.body = "more than eight"},
         [](Transfer& transfer) { transfer.limitBody(8); }, FailureKind::other},
    };
    // One loop serves all the rows, so a failed transfer must leave it fit for the next.
    const auto loop = startLoop();
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Declared outside the branches, like closed, so that it lives until the transfer has
        // ended.
        std::unique_ptr<LoopbackHttpsServer> server;
        std::optional<test::ClosedPort> closed;
        std::string base;
        if (row.serverCertificate) {
            // The answer is copied into the handler and given to every request, as the redirect
            // row needs.
            server = testing::serverAnswering(
                [answer = row.answer](const testing::ReceivedRequest&) { return answer; },
                *row.serverCertificate);
            base = server->baseAddress();
        } else {
            closed.emplace();
            base = "https://127.0.0.1:" + std::to_string(closed->port());
        }
        const Transfer::Outcome outcome = run(*loop, setupFor(base + "/", row.setup));
        // An unexpected success ends the whole test, since there is no error to look at; a wrong
        // kind lets the next rows run.
        ASSERT_FALSE(outcome) << "status " << outcome->statusCode;
        EXPECT_EQ(nameOf(outcome.error().kind), nameOf(row.expected)) << outcome.error().message;
        EXPECT_FALSE(outcome.error().message.empty());
    }
}

TEST(CurlFailure, TrustedServerAnswersWithItsFields) {
    // The counterpart of the certificate rows: the same set-up reaches a server of the test CA.
    const auto server = testing::serverAnswering([](const testing::ReceivedRequest&) -> Answer {
        return CannedAnswer{.status = 201, .body = "made", .fields = {{"X-Made", "yes"}}};
    });
    const auto loop = startLoop();
    const Transfer::Outcome outcome = run(*loop, setupFor(server->baseAddress() + "/", nullptr));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->statusCode, 201);
    EXPECT_EQ(outcome->body, "made");
    EXPECT_EQ(outcome->effectiveUrl, server->baseAddress() + "/");
    // Searched for, because the server may send fields of its own beside X-Made.
    EXPECT_NE(std::find(outcome->headerFields.begin(), outcome->headerFields.end(),
                        std::pair<std::string, std::string>{"X-Made", "yes"}),
              outcome->headerFields.end());
}

TEST(CurlFailure, StoppingTheLoopCancelsRunningAndLaterTransfers) {
    const auto server = testing::serverAnswering([](const testing::ReceivedRequest&) -> Answer {
        // Held until releaseHeldAnswers, so the transfer is still unfinished when the loop stops.
        return testing::HeldAnswer{CannedAnswer{.status = 200}};
    });
    auto loop = startLoop();
    std::promise<Transfer::Outcome> running;
    loop->submit(std::make_unique<Transfer>(
        setupFor(server->baseAddress() + "/held", nullptr),
        [&running](Transfer::Outcome result) { running.set_value(std::move(result)); }));
    // Without this wait, stop could come before the request went out, and the test would not cover
    // a running transfer.
    ASSERT_TRUE(server->waitForRequests(1));
    loop->stop();
    // Returns because stop completes the running transfer; if it did not, this would block with no
    // limit.
    const Transfer::Outcome cut = running.get_future().get();
    ASSERT_FALSE(cut);
    EXPECT_EQ(nameOf(cut.error().kind), nameOf(FailureKind::cancelled));

    // A plain optional is enough, as the callback runs on this thread before submit returns.
    std::optional<Transfer::Outcome> late;
    loop->submit(std::make_unique<Transfer>(
        setupFor(server->baseAddress() + "/late", nullptr),
        [&late](Transfer::Outcome result) { late.emplace(std::move(result)); }));
    ASSERT_TRUE(late);  // Completed on this thread, at once.
    ASSERT_FALSE(*late);
    EXPECT_EQ(nameOf(late->error().kind), nameOf(FailureKind::cancelled));
    // Let go after both checks, so no answer can arrive in place of a cancellation.
    server->releaseHeldAnswers();
}

}  // namespace
}  // namespace corvane::curl
