// The HTTP/2 transport against real TLS servers on loopback: a scripted nghttp2 server for what
// the push service may do (refused streams, GOAWAY, a small stream limit, slow answers). The
// provider API itself is exercised against pushd in the process tests.

#include <gtest/gtest.h>

#include <future>

#include "ClosedPort.h"
#include "Http2TestServer.h"
#include "TestPki.h"
#include "relayd/Http2PushTransport.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using testing::Http2TestServer;
using testing::trustingTheLocalCa;
using Action = Http2TestServer::Action;

// An upper bound for waits that normally end much sooner, so it costs time just when an answer
// fails to come.
constexpr auto kWait = 120s;

// Without a CA file extraCa stays null, which leaves the transport no anchors beyond the system's
// own.
PushTransportSettings settingsFor(const std::string& url,
                                  const std::optional<std::filesystem::path>& ca) {
    PushTransportSettings settings{url, nullptr};
    if (ca) {
        auto anchors = tls::TrustAnchors::fromPemFile(*ca);
        EXPECT_TRUE(anchors) << ca->string();
        settings.extraCa = std::make_shared<const tls::TrustAnchors>(std::move(*anchors));
    }
    return settings;
}

// Only the device token varies. It ends up in the request path, where the server scripts and
// timesSent use it to tell pushes apart.
ProviderRequest pushTo(const std::string& deviceToken) {
    return {deviceToken, "dev.corvane.Corvane", "provider-token", R"({"aps":{}})"};
}

// Sends the requests at once and waits for every answer, in the order sent.
std::vector<ProviderResponse> sendAll(PushTransport& transport,
                                      const std::vector<ProviderRequest>& requests) {
    // The vector gets its full size before the first send and never grows, because each callback
    // keeps a reference to its own element. Answers may arrive in any order; the index ties each
    // one to its request.
    std::vector<std::promise<ProviderResponse>> answers(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        transport.send(requests[i], [&answer = answers[i]](ProviderResponse r) {
            answer.set_value(std::move(r));
        });
    }
    std::vector<ProviderResponse> responses;
    for (auto& answer : answers) {
        // The promise may have been fulfilled already; its future then is ready at once.
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        responses.push_back(future.get());
    }
    return responses;
}

// The transport lives just for this push, so each call starts without an open connection. It is
// destroyed after sendAll has the answer.
ProviderResponse sendOne(const PushTransportSettings& settings) {
    Http2PushTransport transport(settings);
    return sendAll(transport, {pushTo("00ff")}).front();
}

// Counts what the server received, so a push that the transport sent again counts twice.
std::size_t timesSent(const std::vector<Http2TestServer::Request>& requests,
                      const std::string& deviceToken) {
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
            return request.headers.at(":path") == "/3/device/" + deviceToken;
        }));
}

// One server certificate and the CA file, if any, that the client is given. Both are names inside
// the test PKI directory.
struct TrustCase {
    std::string name;
    std::string serverCertificate;  // with the key of the same name
    std::optional<std::string> extraCa;
    bool trusted;
};

TEST(Http2PushTransport, TrustsTheSystemStoreAndTheExtraCaOnly) {
    const auto pki = test::testPkiDir();
    const std::vector<TrustCase> cases{
        {"local CA added", "localhost", "ca.pem", true},
        {"local CA not added", "localhost", std::nullopt, false},
        {"certificate from another CA", "other-localhost", "ca.pem", false},
        {"certificate for another host", "wronghost", "ca.pem", false},
        // Right for 127.0.0.1, but it also names a host the local CA may not vouch for.
        {"certificate beyond the local CA's names", "outside", "ca.pem", false},
    };
    // Every case gets its own server and transport, so no connection or trust decision carries
    // over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Http2TestServer server(pki / (c.serverCertificate + ".pem"),
                               pki / (c.serverCertificate + ".key"), [](const auto&, std::size_t) {
                                   // An error answer rather than a 200, so that the reason in the
                                   // JSON body has to come through along with the status and the
                                   // id.
                                   return Action::answered(400, R"({"reason":"BadDeviceToken"})",
                                                           "id-1");
                               });
        std::optional<std::filesystem::path> ca;
        if (c.extraCa) {
            ca = pki / *c.extraCa;
        }
        const auto response = sendOne(settingsFor(server.url(), ca));
        if (c.trusted) {
            // A 400 is still an answer from the service. The failure field is for pushes that got
            // none, so it must be empty here.
            EXPECT_FALSE(response.failure) << response.failureDetail;
            EXPECT_EQ(response.status, 400u);
            EXPECT_EQ(response.reason, "BadDeviceToken");
            EXPECT_EQ(response.apnsId, "id-1");
            ASSERT_EQ(server.requests().size(), 1u);
        } else {
            // The kind of failure matters as well: a rejected certificate has to be
            // distinguishable from a connection that could not be made.
            EXPECT_EQ(response.failure, TransportError::TlsFailure) << response.failureDetail;
            // The provider request never reached the server.
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

TEST(Http2PushTransport, SendsTheProviderRequestAsThePushServiceExpectsIt) {
    Http2TestServer server(
        test::testPkiFile("localhost.pem"), test::testPkiFile("localhost.key"),
        [](const auto&, std::size_t) { return Action::answered(200, "", "7f1c"); });
    Http2PushTransport transport(trustingTheLocalCa(server.url()));
    const auto response =
        sendAll(transport, {{"00ff", "dev.corvane.Corvane", "the-jwt", R"({"aps":{"x":1}})"}})
            .front();
    EXPECT_FALSE(response.failure) << response.failureDetail;
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.apnsId, "7f1c");
    // The server answers with an empty body, which must yield an empty reason and not an error.
    EXPECT_EQ(response.reason, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::map<std::string, std::string> expected{
        {":method", "POST"},
        {":scheme", "https"},
        {":authority", "localhost:" + std::to_string(server.port())},
        {":path", "/3/device/00ff"},
        {"authorization", "bearer the-jwt"},
        {"apns-topic", "dev.corvane.Corvane"},
        {"apns-push-type", "alert"},
        {"apns-priority", "10"},
        {"content-type", "application/json"},
        {"content-length", "15"},
    };
    // Compares the whole map, so an additional header fails the test just as a missing one does.
    // The content-length of 15 is the byte count of {"aps":{"x":1}}.
    EXPECT_EQ(requests[0].headers, expected);
    EXPECT_EQ(requests[0].body, R"({"aps":{"x":1}})");
}

// The first fifty pushes are handed over without waiting for answers, so most of them come while
// the connection may still be opening. They have to wait for it instead of each opening another.
TEST(Http2PushTransport, PushesShareOneConnection) {
    Http2TestServer server(test::testPkiFile("localhost.pem"), test::testPkiFile("localhost.key"),
                           [](const auto&, std::size_t) { return Action::answered(); });
    Http2PushTransport transport(trustingTheLocalCa(server.url()));
    std::vector<ProviderRequest> pushes;
    for (int i = 0; i < 50; ++i) {
        pushes.push_back(pushTo("0" + std::to_string(i)));
    }
    for (const auto& response : sendAll(transport, pushes)) {
        EXPECT_EQ(response.status, 200u) << response.failureDetail;
    }
    // And later pushes still use it.
    EXPECT_EQ(sendAll(transport, {pushTo("aa")}).front().status, 200u);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

TEST(Http2PushTransport, ASecondConnectionOnlyAtTheStreamLimitAndNoThird) {
    // One stream at a time, as the real service allows before a provider token is accepted.
    Http2TestServer server(
        test::testPkiFile("localhost.pem"), test::testPkiFile("localhost.key"),
        [](const auto&, std::size_t index) {
            return index < 2 ? Action::held() : Action::answered();
        },
        /*maxConcurrentStreams=*/1);
    Http2PushTransport transport(trustingTheLocalCa(server.url()));
    // sendAll would block here, as the first two answers come only after release. The test
    // therefore keeps the promises itself and looks at the server in between.
    std::vector<std::promise<ProviderResponse>> answers(3);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        transport.send(pushTo("0" + std::to_string(i)), [&answer = answers[i]](ProviderResponse r) {
            answer.set_value(std::move(r));
        });
    }
    // Both held: the first connection is full, so the second push went on a second one, and
    // the third waits for a free stream rather than open a third connection.
    ASSERT_TRUE(server.waitForRequests(2, kWait));
    const auto held = server.requests();
    EXPECT_NE(held[0].connection, held[1].connection);
    // Answering the held requests ends their streams, which makes room for the third push on one
    // of the two connections.
    server.release();
    for (auto& answer : answers) {
        auto future = answer.get_future();
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(future.get().status, 200u);
    }
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    EXPECT_EQ(server.requests().size(), 3u);
}

// A stream reset with REFUSED_STREAM was not processed, so sending the push again cannot deliver
// it twice. The refused attempt is recorded too, so the second one has index 1 and is answered.
TEST(Http2PushTransport, ARefusedStreamIsSentAgain) {
    Http2TestServer server(test::testPkiFile("localhost.pem"), test::testPkiFile("localhost.key"),
                           [](const auto&, std::size_t index) {
                               return index == 0 ? Action::refused() : Action::answered();
                           });
    Http2PushTransport transport(trustingTheLocalCa(server.url()));
    const auto response = sendAll(transport, {pushTo("00ff")}).front();
    EXPECT_FALSE(response.failure) << response.failureDetail;
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(timesSent(server.requests(), "00ff"), 2u);
}

TEST(Http2PushTransport, AlwaysRefusedStreamsEndAsABrokenConnection) {
    Http2TestServer server(test::testPkiFile("localhost.pem"), test::testPkiFile("localhost.key"),
                           [](const auto&, std::size_t) { return Action::refused(); });
    Http2PushTransport transport(trustingTheLocalCa(server.url()));
    const auto response = sendAll(transport, {pushTo("00ff")}).front();
    EXPECT_EQ(response.failure, TransportError::ConnectionBroken);
    // The limit counts all attempts, the first included: after kMaxHandBacks refusals the
    // transport gives up and reports the failure.
    EXPECT_EQ(timesSent(server.requests(), "00ff"), Http2PushTransport::kMaxHandBacks);
}

TEST(Http2PushTransport, GoAwaySendsUnprocessedStreamsOnANewConnectionAndNeverProcessedOnes) {
    // Three pushes on the first connection: the first two held, then a GOAWAY whose last
    // stream is the second; the first is answered and the connection closes.
    Http2TestServer server(test::testPkiFile("localhost.pem"), test::testPkiFile("localhost.key"),
                           [](const auto& request, std::size_t) {
                               // Just the first connection, index 0, follows the scenario. Later
                               // ones answer everything, so a push that is sent again comes to an
                               // end.
                               if (request.connection > 0) {
                                   return Action::answered();
                               }
                               // The GOAWAY takes its last stream from the requests held at that
                               // moment. The test thus relies on 00 and 01 having arrived before
                               // 02, on the same connection.
                               if (request.headers.at(":path") == "/3/device/02") {
                                   return Action::goneAway();
                               }
                               return Action::held();
                           });
    Http2PushTransport transport(trustingTheLocalCa(server.url()));
    const auto responses = sendAll(transport, {pushTo("00"), pushTo("01"), pushTo("02")});
    // Answered before the connection closed.
    EXPECT_EQ(responses[0].status, 200u) << responses[0].failureDetail;
    // Processed and never answered: the service may have acted on it, so it is not sent again.
    EXPECT_EQ(responses[1].failure, TransportError::ConnectionBroken);
    // Beyond the last stream: never processed, so it went out again on a new connection.
    EXPECT_EQ(responses[2].status, 200u) << responses[2].failureDetail;
    const auto requests = server.requests();
    EXPECT_EQ(timesSent(requests, "00"), 1u);
    EXPECT_EQ(timesSent(requests, "01"), 1u);
    EXPECT_EQ(timesSent(requests, "02"), 2u);
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    // The four are 00, 01, 02 and then 02 again; the last came on connection index 1, the second
    // one accepted.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].connection, 1u);
}

TEST(Http2PushTransport, AnUnansweredRequestTimesOut) {
    Http2TestServer server(test::testPkiFile("localhost.pem"), test::testPkiFile("localhost.key"),
                           [](const auto&, std::size_t) { return Action::held(); });
    auto settings = trustingTheLocalCa(server.url());
    // The server never releases the held request, so this timeout alone ends the push. It is far
    // below kWait, so the transport gives up long before the test does.
    settings.requestTimeout = 1s;
    Http2PushTransport transport(settings);
    const auto response = sendAll(transport, {pushTo("00ff")}).front();
    EXPECT_EQ(response.failure, TransportError::TimedOut) << response.failureDetail;
}

TEST(Http2PushTransport, RefusedConnectionIsReportedAsSuch) {
    // The port object stays alive until the push has failed. The CA is supplied, yet no handshake
    // takes place, so the failure must be reported as one of connecting and not of TLS.
    const test::ClosedPort port;
    const auto response =
        sendOne(trustingTheLocalCa("https://127.0.0.1:" + std::to_string(port.port())));
    EXPECT_EQ(response.failure, TransportError::CouldNotConnect) << response.failureDetail;
}

TEST(Http2PushTransport, RequestsAfterStopFailAsShuttingDown) {
    const test::ClosedPort port;
    Http2PushTransport transport({"https://127.0.0.1:" + std::to_string(port.port()), nullptr});
    transport.stop();
    std::optional<ProviderResponse> response;
    transport.send({"00ff", "t", "p", "{}"}, [&](ProviderResponse r) { response = std::move(r); });
    // There is no wait between send and this check: after stop, the callback has to run before
    // send returns.
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failure, TransportError::ShuttingDown);
}

}  // namespace
}  // namespace corvane::relayd
