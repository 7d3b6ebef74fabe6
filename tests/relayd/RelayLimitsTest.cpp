// relayd's abuse limits on real sockets and real TLS: sends per device token and per client
// address (behind a trusted proxy too), connection caps, and the time-outs that keep slow or
// idle clients from holding connections.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "AppClient.h"
#include "InProcessRelay.h"
#include "RawTlsClient.h"
#include "TestPki.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using test::sendBody;

constexpr auto kTokenA = "00aa";
constexpr auto kTokenB = "00bb";
constexpr auto kLong = 60s;

ProviderResponse accepted(const ProviderRequest&, std::size_t) {
    return testing::answered(200);
}

// A complete send that closes the connection after its answer, with extra header fields.
std::string sendRequest(const std::string& token, const std::string& fields = {}) {
    const auto body = sendBody("t", "", token);
    return "POST /push/send HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Connection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + fields + "\r\n" + body;
}

// The answer's status line and fields, and its body.
std::string exchange(std::uint16_t port, const std::string& request) {
    testing::RawTlsClient client(port);
    EXPECT_TRUE(client.send(request));
    return client.readUntilClosed(kLong).bytes;
}

bool isStatus(const std::string& answer, int status) {
    return answer.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0) == 0;
}

ServerSettings withLimits(SendLimits limits, const char* trustedProxies = "") {
    auto settings = testing::unlimitedSettings();
    settings.limits = limits;
    settings.trustedProxies = *TrustedProxies::parse(trustedProxies);
    return settings;
}

constexpr BucketRule kTwoThenOnePerMinute{.tokensPerSecond = 1.0 / 60, .burst = 2};

TEST(RelayLimits, ADeviceTokenOverItsLimitGets429WithRetryAfterAndIsNotForwarded) {
    const auto pki = test::testPkiDir();
    testing::InProcessRelay relay(
        pki / "localhost.pem", pki / "localhost.key", accepted,
        withLimits({.perAddress = std::nullopt, .perDevice = kTwoThenOnePerMinute}));
    test::AppClient app(pki / "ca.pem");
    EXPECT_EQ(app.post(relay.url(), sendBody("1", "", kTokenA)).status, 200);
    EXPECT_EQ(app.post(relay.url(), sendBody("2", "", kTokenA)).status, 200);
    const auto refused = app.post(relay.url(), sendBody("3", "", kTokenA));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, R"({"reason":"TooManyRequests"})");
    EXPECT_NE(refused.headers.find("Retry-After: 60\r\n"), std::string::npos) << refused.headers;
    // The token is the device's whatever its case; another device is not affected.
    EXPECT_EQ(app.post(relay.url(), sendBody("4", "", "00AA")).status, 429);
    EXPECT_EQ(app.post(relay.url(), sendBody("5", "", kTokenB)).status, 200);

    const auto forwarded = relay.transport().requests();
    ASSERT_EQ(forwarded.size(), 3U);
    EXPECT_EQ(forwarded[2].deviceToken, kTokenB);
    const auto metrics = relay.metrics().render();
    EXPECT_NE(metrics.find("relayd_limit_refusals_total{limit=\"device\"} 2\n"), std::string::npos)
        << metrics;
}

TEST(RelayLimits, TheClientAddressComesFromForwardedForOnlyBehindATrustedProxy) {
    const auto pki = test::testPkiDir();
    const SendLimits oneSendPerAddress{
        .perAddress = BucketRule{.tokensPerSecond = 1.0 / 60, .burst = 1}, .perDevice = {}};
    struct Case {
        const char* trustedProxies;
        bool eachForwardedAddressIsAClient;
    };
    for (const auto& c : {Case{"127.0.0.1", true}, Case{"10.0.0.0/8", false}}) {
        SCOPED_TRACE(c.trustedProxies);
        testing::InProcessRelay relay(pki / "localhost.pem", pki / "localhost.key", accepted,
                                      withLimits(oneSendPerAddress, c.trustedProxies));
        const auto from = [&](const char* address) {
            return exchange(
                relay.port(),
                sendRequest(kTokenA, "X-Forwarded-For: " + std::string(address) + "\r\n"));
        };
        EXPECT_TRUE(isStatus(from("198.51.100.1"), 200));
        const auto again = from("198.51.100.1");
        EXPECT_TRUE(isStatus(again, 429)) << again;
        EXPECT_NE(again.find("Retry-After: 60\r\n"), std::string::npos) << again;
        EXPECT_EQ(isStatus(from("198.51.100.2"), 200), c.eachForwardedAddressIsAClient);
        // A client behind the proxy cannot pick its address: the proxy appends the real one.
        EXPECT_TRUE(isStatus(from("198.51.100.3, 198.51.100.1"), 429));
    }
}

// A TCP connection that never starts its TLS handshake.
class PlainConnection {
  public:
    explicit PlainConnection(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const timeval wait{.tv_sec = 60, .tv_usec = 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~PlainConnection() { ::close(socket_); }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    // True when the server closed the connection before the 60 s receive time-out.
    bool closedByServer() {
        char byte = 0;
        return connected_ && ::recv(socket_, &byte, 1, 0) <= 0 && errno != EAGAIN;
    }

  private:
    int socket_;
    bool connected_ = false;
};

ServerSettings timeouts(net::ConnectionTimeouts timeouts) {
    auto settings = testing::unlimitedSettings();
    settings.timeouts = timeouts;
    return settings;
}

TEST(RelayLimits, SlowClientsAreClosedAndOthersAreStillServed) {
    const auto pki = test::testPkiDir();
    // A long idle time-out: what closes the slow ones below is the time-out of their phase.
    testing::InProcessRelay relay(
        pki / "localhost.pem", pki / "localhost.key", accepted,
        timeouts({.tlsHandshake = 1s, .header = 2s, .body = 2s, .idle = 60s}));
    // A body that stops after its header.
    testing::RawTlsClient slowBody(relay.port());
    const auto request = sendRequest(kTokenA);
    const auto headerEnd = request.find("\r\n\r\n") + 4;
    ASSERT_TRUE(slowBody.send(request.substr(0, headerEnd + 1)));
    PlainConnection noHandshake(relay.port());
    // Waits longer than the header time-out before its request: waiting is not sending.
    testing::RawTlsClient patient(relay.port());

    // Slowloris: a header that trickles in a byte at a time, for far longer than its time-out.
    testing::RawTlsClient slowHeader(relay.port());
    std::size_t trickled = 0;
    while (trickled < request.size() && slowHeader.send(request.substr(trickled, 1))) {
        ++trickled;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_LT(trickled, headerEnd) << "closed before the header was in";
    const auto headerAnswer = slowHeader.readUntilClosed(kLong);
    EXPECT_TRUE(headerAnswer.closed);
    EXPECT_EQ(headerAnswer.bytes, "");

    ASSERT_TRUE(patient.send(request));
    EXPECT_TRUE(isStatus(patient.readUntilClosed(kLong).bytes, 200));
    EXPECT_TRUE(noHandshake.closedByServer());
    const auto bodyAnswer = slowBody.readUntilClosed(kLong);
    EXPECT_TRUE(bodyAnswer.closed);
    EXPECT_EQ(bodyAnswer.bytes, "");
    EXPECT_EQ(relay.transport().requests().size(), 1U);
}

TEST(RelayLimits, AnIdleConnectionIsClosed) {
    const auto pki = test::testPkiDir();
    testing::InProcessRelay relay(
        pki / "localhost.pem", pki / "localhost.key", accepted,
        timeouts({.tlsHandshake = 60s, .header = 60s, .body = 60s, .idle = 1s}));
    testing::RawTlsClient idle(relay.port());
    const auto received = idle.readUntilClosed(kLong);
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
}

TEST(RelayLimits, ConnectionsOverThePerAddressCapAreClosedAtAccept) {
    const auto pki = test::testPkiDir();
    auto settings = testing::unlimitedSettings();
    settings.maxConnectionsPerAddress = 2;
    testing::InProcessRelay relay(pki / "localhost.pem", pki / "localhost.key", accepted, settings);
    auto first = std::make_unique<testing::RawTlsClient>(relay.port());
    testing::RawTlsClient second(relay.port());
    EXPECT_THROW(testing::RawTlsClient third(relay.port()), std::exception);
    // Refusals reach the metrics with the next report, at once for the first one.
    bool counted = false;
    for (int attempt = 0; attempt < 100 && !counted; ++attempt) {
        counted =
            relay.metrics().render().find(
                "relayd_connections_refused_total{cap=\"per_address\"} 1\n") != std::string::npos;
        if (!counted) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(counted) << relay.metrics().render();

    // Once one of them has gone, the address may connect again.
    first.reset();
    bool servedAgain = false;
    for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt) {
        try {
            testing::RawTlsClient again(relay.port());
            servedAgain = again.send(sendRequest(kTokenA)) &&
                          isStatus(again.readUntilClosed(kLong).bytes, 200);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(servedAgain);
}

}  // namespace
}  // namespace corvane::relayd
