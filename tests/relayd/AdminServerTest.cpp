// The admin endpoints over real sockets: /healthz, /readyz against a real push service stand-in
// (relayd's own HTTPS side) and a closed port, /metrics after a forwarded push, and what is
// refused.

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <future>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "AppClient.h"
#include "ClosedPort.h"
#include "Http2TestServer.h"
#include "InProcessRelay.h"
#include "TestPki.h"
#include "relayd/AdminServer.h"
#include "relayd/Http2PushTransport.h"
#include "relayd/PushForwarder.h"
#include "relayd/RelayMetrics.h"
#include "relayd/RelayReadiness.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using testing::trustingTheLocalCa;

// Upper bound for the readiness poll below; the loop ends as soon as the answer is no longer 200,
// so a quick run does not pay for it.
constexpr auto kAdminWait = 60s;

// An admin server on a free loopback port, on a thread of its own.
class RunningAdmin {
  public:
    // Port 0 lets the system pick a free port, which url() reads back from localEndpoint(). A
    // failed open is thrown, since a constructor has no other way to report it to the test.
    // server_->run() comes before the thread starts because io_.run() returns at once when its
    // context has no work.
    RunningAdmin(AdminServer::ReadinessCheck readiness, AdminServer::MetricsText metrics) {
        auto server = AdminServer::open(io_, {boost::asio::ip::make_address("127.0.0.1"), 0},
                                        std::move(readiness), std::move(metrics));
        if (!server) {
            throw std::runtime_error(server.error().message);
        }
        server_ = std::move(*server);
        server_->run();
        thread_ = std::thread([this] {
            io_.run();
            done_.set_value();
        });
    }
    // The join returns only after io_.run() has run out of work, so stop() has to end whatever the
    // server still has pending. A test that called stop() itself reaches the server's stop() a
    // second time here.
    ~RunningAdmin() {
        server_->stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_->localEndpoint().port()) + path;
    }
    boost::asio::ip::tcp::endpoint endpoint() const { return server_->localEndpoint(); }
    void stop() { server_->stop(); }
    bool stoppedWithin(std::chrono::milliseconds timeout) {
        return stopped_.wait_for(timeout) == std::future_status::ready;
    }

  private:
    // The order of the members matters: io_ is destroyed after the server that uses it, and
    // stopped_ takes its future from done_, which must therefore be constructed first.
    boost::asio::io_context io_;
    std::unique_ptr<AdminServer> server_;
    std::promise<void> done_;
    std::future<void> stopped_ = done_.get_future();
    std::thread thread_;
};

// The header's value in a raw header block, or empty.
std::string headerValue(const std::string& headers, const std::string& name) {
    // The leading line break ties the name to the start of a header line, so that it cannot match
    // the tail of a longer name. The comparison is case-sensitive.
    const auto at = headers.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    // The 4 covers the CR LF before the name and the colon and space after it. For "\r\nAllow:
    // GET\r\n" found at 0, the value starts at 0 + 5 + 4 = 9 and ends at the next CR LF, at 12.
    const auto start = at + name.size() + 4;
    return headers.substr(start, headers.find("\r\n", start) - start);
}

// A TCP connection to `to` from the loopback address `from` (all of 127.0.0.0/8 is local on
// Linux), as another client on the same host would open it.
boost::asio::ip::tcp::socket connectFrom(boost::asio::io_context& io, const std::string& from,
                                         const boost::asio::ip::tcp::endpoint& to) {
    boost::asio::ip::tcp::socket socket(io);
    socket.open(boost::asio::ip::tcp::v4());
    socket.bind({boost::asio::ip::make_address(from), 0});
    socket.connect(to);
    return socket;
}

// The whole answer to GET `path` asked from the address `from`; what arrived before an error if
// the server closed or reset the connection first.
std::string getFrom(const std::string& from, const boost::asio::ip::tcp::endpoint& to,
                    const std::string& path) {
    boost::asio::io_context io;
    auto socket = connectFrom(io, from, to);
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    boost::system::error_code error;
    boost::asio::write(socket, boost::asio::buffer(request), error);
    std::string answer;
    boost::asio::read(socket, boost::asio::dynamic_buffer(answer), error);
    return answer;
}

// True once the server has closed `socket` (the end of the stream or a reset), false if it is
// still open after `within`. Whatever the server sends first is read and dropped.
bool closedByServerWithin(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::array<char, 512> scratch{};
    for (auto left = within; left > 0ms;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now())) {
        pollfd readable{.fd = socket.native_handle(), .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        boost::system::error_code error;
        socket.read_some(boost::asio::buffer(scratch), error);
        if (error) {
            return true;
        }
    }
    return false;
}

// The signer ignores its argument and returns a constant, so tests that are not about signing need
// no key.
ProviderTokenCache fixedTokens() {
    return ProviderTokenCache([](std::int64_t) { return std::string("provider-token"); });
}

// Paths must match exactly once the query is cut off: /healthz?verbose=1 is served, /metrics/extra
// is not found. A known path with the wrong method gets 405 and an Allow header; in the other
// cases the expected empty value means that the header is absent. No case gets as far as the
// readiness or metrics callback's result.
TEST(AdminServer, HealthAndMisdirectedRequests) {
    RunningAdmin admin([](auto answer) { answer({true, {}, {}}); }, [] { return std::string(); });
    test::AppClient client(test::testPkiFile("ca.pem"));
    struct Case {
        std::string method;
        std::string path;
        long status;
        std::string body;
        std::string allow;
    };
    const std::vector<Case> cases{
        {"GET", "/healthz", 200, R"({"status":"up"})", ""},
        {"GET", "/healthz?verbose=1", 200, R"({"status":"up"})", ""},
        {"GET", "/", 404, R"({"reason":"NotFound"})", ""},
        {"GET", "/metrics/extra", 404, R"({"reason":"NotFound"})", ""},
        {"POST", "/metrics", 405, R"({"reason":"MethodNotAllowed"})", "GET"},
        {"DELETE", "/readyz", 405, R"({"reason":"MethodNotAllowed"})", "GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto response = client.send(c.method, admin.url(c.path), "");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(headerValue(response.headers, "Allow"), c.allow);
        EXPECT_EQ(headerValue(response.headers, "Content-Type"), "application/json");
    }
}

TEST(AdminServer, ReadyWhileThePushServiceAnswersAndNotOnceItIsGone) {
    auto pushService = std::make_unique<testing::Http2TestServer>(
        test::testPkiFile("localhost.pem"), test::testPkiFile("localhost.key"),
        [](const auto&, std::size_t) { return testing::Http2TestServer::Action::answered(); });
    const auto pushServiceUrl = "https://localhost:" + std::to_string(pushService->port());
    Http2PushTransport transport(trustingTheLocalCa(pushServiceUrl));
    auto tokens = fixedTokens();
    RunningAdmin admin(relayReadiness(transport, tokens, pushServiceUrl),
                       [] { return std::string(); });
    test::AppClient client(test::testPkiFile("ca.pem"));

    // Taken before the first request, so the time measured below is at least the age of the
    // probe's result. A slow run can then only skip the check on the second answer, never fail it
    // wrongly.
    const auto asked = std::chrono::steady_clock::now();
    const auto ready = client.send("GET", admin.url("/readyz"), "");
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(ready.body, R"({"status":"ready"})");

    // The probe's result stands for a few seconds (checked only while this run is surely
    // within them), then the next probe finds nobody there.
    pushService.reset();
    const auto again = client.send("GET", admin.url("/readyz"), "");
    if (std::chrono::steady_clock::now() - asked < 4s) {
        EXPECT_EQ(again.status, 200) << again.body;
    }
    test::AppResponse notReady;
    const auto deadline = std::chrono::steady_clock::now() + kAdminWait;
    // Polls until the remembered result has run out and a new probe has failed. The pause applies
    // only while the answer is still 200, so the loop leaves at once on the first other status.
    do {
        notReady = client.send("GET", admin.url("/readyz"), "");
        if (notReady.status == 200) {
            std::this_thread::sleep_for(200ms);
        }
    } while (notReady.status == 200 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(notReady.status, 503);
    const auto body = nlohmann::json::parse(notReady.body, nullptr, false);
    EXPECT_EQ(body["status"], "not ready") << notReady.body;
    EXPECT_EQ(body["reason"], "PushServiceUnreachable") << notReady.body;
    EXPECT_NE(body["detail"].get<std::string>().find(pushServiceUrl), std::string::npos)
        << notReady.body;
    transport.stop();
}

TEST(AdminServer, NotReadyWhenThePushServiceIsUnreachable) {
    // Nobody listens on this port, so the very first probe fails and, unlike in the test above,
    // there is no earlier good result to wait out.
    const test::ClosedPort closed;
    const auto pushServiceUrl = "https://127.0.0.1:" + std::to_string(closed.port());
    Http2PushTransport transport(trustingTheLocalCa(pushServiceUrl));
    auto tokens = fixedTokens();
    RunningAdmin admin(relayReadiness(transport, tokens, pushServiceUrl),
                       [] { return std::string(); });
    test::AppClient client(test::testPkiFile("ca.pem"));
    const auto response = client.send("GET", admin.url("/readyz"), "");
    EXPECT_EQ(response.status, 503);
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    EXPECT_EQ(body["reason"], "PushServiceUnreachable") << response.body;
    EXPECT_NE(body["detail"].get<std::string>().find("could not connect"), std::string::npos)
        << response.body;
    transport.stop();
}

TEST(AdminServer, NotReadyWhenTheKeyCannotSign) {
    Http2PushTransport transport(trustingTheLocalCa("https://127.0.0.1:1"));
    // The signer yields no usable token. The test starts no push service either, so the expected
    // reason also shows that a signing failure is what gets reported, rather than
    // PushServiceUnreachable.
    ProviderTokenCache tokens([](std::int64_t) { return std::string(); });
    RunningAdmin admin(relayReadiness(transport, tokens, "https://127.0.0.1:1"),
                       [] { return std::string(); });
    test::AppClient client(test::testPkiFile("ca.pem"));
    const auto response = client.send("GET", admin.url("/readyz"), "");
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(nlohmann::json::parse(response.body, nullptr, false)["reason"], "SigningKeyUnusable")
        << response.body;
    transport.stop();
}

TEST(AdminServer, MetricsCountAForwardedPush) {
    RelayMetrics metrics;
    // The first attempt breaks and the second is answered with 200, so one push makes the
    // forwarder retry once. That is why the counts below differ: 1 push forwarded, 1 retry, but 2
    // attempts timed, with one response counted under status 0 and one under 200.
    testing::FakePushTransport transport([](const ProviderRequest&, std::size_t index) {
        return index == 0 ? testing::brokenConnection() : testing::answered(200);
    });
    auto tokens = fixedTokens();
    PushForwarder forwarder(transport, tokens, "dev.corvane.Corvane", &metrics);
    RunningAdmin admin(
        [](auto answer) {
            answer({true, {}, {}});
        },
        [&metrics] { return metrics.render(); });
    test::AppClient client(test::testPkiFile("ca.pem"));

    const auto before = client.send("GET", admin.url("/metrics"), "");
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(headerValue(before.headers, "Content-Type"),
              "text/plain; version=0.0.4; charset=utf-8");
    // The line breaks on both sides make this match a whole line, so a value such as 01 or a
    // comment line naming the metric does not pass. The counter must already be listed at 0 before
    // the first push.
    EXPECT_NE(before.body.find("\nrelayd_pushes_forwarded_total 0\n"), std::string::npos)
        << before.body;

    std::promise<RelayAnswer> answer;
    forwarder.forward({"00ff", R"({"aps":{}})"},
                      [&](RelayAnswer a) { answer.set_value(std::move(a)); });
    // Blocks until the forwarder has given its final answer, after the retry, so the metrics are
    // read with both attempts behind them. It also keeps the promise alive for the callback, which
    // holds it by reference.
    ASSERT_EQ(answer.get_future().get().status, 200u);

    const auto after = client.send("GET", admin.url("/metrics"), "").body;
    for (const auto* line : {
             "\nrelayd_pushes_forwarded_total 1\n",
             "\nrelayd_push_service_responses_total{status=\"0\",reason=\"ConnectionBroken\"} 1\n",
             "\nrelayd_push_service_responses_total{status=\"200\",reason=\"none\"} 1\n",
             "\nrelayd_retries_total{why=\"PushServiceFailure\"} 1\n",
             "\nrelayd_push_service_duration_seconds_count 2\n",
         }) {
        EXPECT_NE(after.find(line), std::string::npos) << line << " in\n" << after;
    }
}

// A scraper keeps its connection open; stopping must not wait for it.
TEST(AdminServer, StopClosesKeptAliveConnections) {
    RunningAdmin admin([](auto answer) { answer({true, {}, {}}); }, [] { return std::string(); });
    test::AppClient client(test::testPkiFile("ca.pem"));
    // This request leaves the client with an open connection that it can reuse. A server still
    // waiting on it for the next request would keep io_.run() from returning, and the wait below
    // would time out.
    ASSERT_EQ(client.send("GET", admin.url("/healthz"), "").status, 200);
    admin.stop();
    EXPECT_TRUE(admin.stoppedWithin(20s));
}

// The admin address answers the load balancer's health check however many connections one
// other client holds open, idle or sending its header slowly: one address gets a few of the
// connections, and each of those for seconds only.
TEST(AdminServer, OneClientHoldingConnectionsDoesNotStarveTheHealthCheck) {
    RunningAdmin admin([](auto answer) { answer({true, {}, {}}); }, [] { return std::string(); });
    boost::asio::io_context io;
    // As many idle connections as the admin address takes in all.
    std::vector<boost::asio::ip::tcp::socket> held;
    const auto heldSince = std::chrono::steady_clock::now();
    for (int i = 0; i < 16; ++i) {
        held.push_back(connectFrom(io, "127.0.0.1", admin.endpoint()));
    }
    const auto answer = getFrom("127.0.0.2", admin.endpoint(), "/healthz");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0U) << answer;
    EXPECT_NE(answer.find(R"({"status":"up"})"), std::string::npos) << answer;

    // A client answered once on a kept-alive connection, then sending its next header a byte at
    // a time, is cut off long before that header is complete.
    auto slow = connectFrom(io, "127.0.0.3", admin.endpoint());
    const std::string first = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";
    boost::asio::write(slow, boost::asio::buffer(first));
    std::string firstAnswer;
    boost::system::error_code firstError;
    boost::asio::read_until(slow, boost::asio::dynamic_buffer(firstAnswer), R"({"status":"up"})",
                            firstError);
    ASSERT_FALSE(firstError) << firstError.message() << "\n" << firstAnswer;
    const std::string header =
        "GET /healthz HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
    std::size_t sent = 0;
    for (boost::system::error_code error; sent < header.size() && !error; ++sent) {
        boost::asio::write(slow, boost::asio::buffer(&header[sent], 1), error);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(sent, header.size()) << "a header trickling in for 20 s was read to its end";
    EXPECT_TRUE(closedByServerWithin(slow, 10s));

    // The idle ones are closed as well, long before the half minute a request once had.
    for (auto& connection : held) {
        EXPECT_TRUE(closedByServerWithin(connection,
                                         std::chrono::duration_cast<std::chrono::milliseconds>(
                                             heldSince + 20s - std::chrono::steady_clock::now())));
    }
    const auto again = getFrom("127.0.0.1", admin.endpoint(), "/healthz");
    EXPECT_EQ(again.rfind("HTTP/1.1 200 ", 0), 0U) << again;
}

}  // namespace
}  // namespace corvane::relayd
