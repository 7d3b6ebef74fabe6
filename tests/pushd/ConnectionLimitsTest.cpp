#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "Http2TestClient.h"
#include "PushdFixture.h"

// What pushd does with connections that take a place without using it: the caps on both
// listeners, the deadlines for a provider token, idleness and a device's registration, the
// GOAWAY after refused provider tokens, and a stop that devices cannot hold up. pushd runs
// with short times and small caps; the defaults are in the README.

namespace corvane::pushd::testing {
namespace {

using namespace std::chrono_literals;

std::string reasonOf(const std::string& json) {
    const auto body = nlohmann::json::parse(json, nullptr, false);
    return body.is_object() && body.contains("reason") ? body["reason"].get<std::string>() : "";
}

// A TLS connection from a loopback address of its own choosing, held open and never read: the
// handshake completes only when pushd accepted it.
class HeldConnection {
  public:
    HeldConnection(std::uint16_t port, const char* source, bool offerHttp2) {
        // A handshake write after pushd has closed must fail with EPIPE, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval timeout{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(socket_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            return;
        }
        tls_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(tls_, (test::testPkiDir() / "ca.pem").c_str(), nullptr);
        SSL_CTX_set_verify(tls_, SSL_VERIFY_PEER, nullptr);
        connection_ = SSL_new(tls_);
        static constexpr unsigned char kAlpn[] = {2, 'h', '2'};
        if (offerHttp2) {
            SSL_set_alpn_protos(connection_, kAlpn, sizeof kAlpn);
        }
        SSL_set_fd(connection_, socket_);
        accepted_ = SSL_connect(connection_) == 1;
    }
    ~HeldConnection() {
        if (connection_ != nullptr) {
            SSL_free(connection_);
        }
        if (tls_ != nullptr) {
            SSL_CTX_free(tls_);
        }
        ::close(socket_);
    }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    bool accepted() const { return accepted_; }

  private:
    int socket_ = -1;
    SSL_CTX* tls_ = nullptr;
    SSL* connection_ = nullptr;
    bool accepted_ = false;
};

class ConnectionCaps : public PushdFixture {
  protected:
    std::vector<std::string> extraArguments() const override {
        return {"--provider-max-connections",
                "3",
                "--provider-max-connections-per-address",
                "2",
                "--device-max-connections",
                "3",
                "--device-max-connections-per-address",
                "2",
                "--provider-auth-timeout",
                "60s",
                "--device-register-timeout",
                "60s"};
    }
};

TEST_F(ConnectionCaps, BothListenersCloseConnectionsOverTheTotalOrPerAddressCapAtAccept) {
    const struct {
        const char* listener;
        std::uint16_t port;
        bool http2;
    } listeners[] = {{"provider", pushd_->providerPort(), true},
                     {"device", pushd_->devicePort(), false}};
    // In order: two from one address fill its share, a third from it is refused, another
    // address still gets in, and then the total is full for everybody.
    const std::pair<const char*, bool> clients[] = {{"127.0.0.1", true},
                                                    {"127.0.0.1", true},
                                                    {"127.0.0.1", false},
                                                    {"127.0.0.2", true},
                                                    {"127.0.0.3", false}};
    for (const auto& [listener, port, http2] : listeners) {
        SCOPED_TRACE(listener);
        std::vector<std::unique_ptr<HeldConnection>> held;
        for (const auto& [source, accepted] : clients) {
            held.push_back(std::make_unique<HeldConnection>(port, source, http2));
            EXPECT_EQ(held.back()->accepted(), accepted) << source;
        }
        EXPECT_TRUE(pushd_->waitForOutput(std::string(listener) + " connections refused: 1 "))
            << pushd_->output();
    }
}

class ProviderDeadlines : public PushdFixture {
  protected:
    std::unique_ptr<Http2TestClient> connect() {
        return std::make_unique<Http2TestClient>(pushd_->providerPort(),
                                                 test::testPkiDir() / "ca.pem");
    }
    // Sends one request with the valid token and waits for its answer.
    void authenticate(Http2TestClient& client) {
        const auto request = client.submit(alertPush(kNeverIssued, token_));
        ASSERT_TRUE(client.waitUntilClosed(request));
        ASSERT_EQ(client.stream(request).status, 400);
    }
    static void expectSentAway(Http2TestClient& client, const std::string& reason) {
        ASSERT_TRUE(client.runUntil([&] { return client.goaway().has_value(); }));
        EXPECT_EQ(client.goaway()->errorCode, NGHTTP2_NO_ERROR);
        EXPECT_EQ(reasonOf(client.goaway()->debugData), reason);
        EXPECT_TRUE(client.runUntil([&] { return client.ended(); }));
    }
};

class ProviderAuthenticationDeadline : public ProviderDeadlines {
  protected:
    std::vector<std::string> extraArguments() const override {
        return {"--provider-auth-timeout", "2s", "--provider-idle-timeout", "60s"};
    }
};

TEST_F(ProviderAuthenticationDeadline, AConnectionWithoutAValidProviderTokenIsSentAway) {
    auto authenticated = connect();
    authenticate(*authenticated);
    // Its deadline starts after the other's authentication: silence, and refused tokens.
    auto silent = connect();
    silent->send();
    auto refused = connect();
    const auto refusal = refused->submit(alertPush(kNeverIssued, providerToken(unixNow() - 7200)));
    ASSERT_TRUE(refused->waitUntilClosed(refusal));
    EXPECT_EQ(reasonOf(refused->stream(refusal).body), "ExpiredProviderToken");

    expectSentAway(*silent, "MissingProviderToken");
    expectSentAway(*refused, "MissingProviderToken");
    // Past its own deadline, the authenticated connection is still served.
    const auto later = authenticated->submit(alertPush(kNeverIssued, token_));
    ASSERT_TRUE(authenticated->waitUntilClosed(later));
    EXPECT_EQ(authenticated->stream(later).status, 400);
}

class ProviderIdleDeadline : public ProviderDeadlines {
  protected:
    std::vector<std::string> extraArguments() const override {
        return {"--provider-idle-timeout", "2s"};
    }
};

TEST_F(ProviderIdleDeadline, AnIdleConnectionIsSentAwayButNotOneWithARequestUnderWay) {
    auto busy = connect();
    authenticate(*busy);
    const auto underWay = busy->submit(alertPush(kNeverIssued, token_), true);
    // Answered once pushd has read the request under way; from then on nothing comes.
    const auto marker = busy->submit(alertPush(kNeverIssued, token_));
    ASSERT_TRUE(busy->waitUntilClosed(marker));
    // Its quiet time begins after the busy one's, so it ends after it too.
    auto idle = connect();
    authenticate(*idle);

    expectSentAway(*idle, "IdleTimeout");
    // The request under way kept its connection, though nothing came for as long.
    busy->releaseBody(underWay);
    ASSERT_TRUE(busy->waitUntilClosed(underWay));
    EXPECT_EQ(busy->stream(underWay).status, 400);
    EXPECT_FALSE(busy->goaway());
    // Once it is idle too, it goes the same way.
    expectSentAway(*busy, "IdleTimeout");
}

using RefusedProviderTokens = ProviderDeadlines;  // with the standard limits

// Each refused token costs a signature check: the third refusal on a connection is answered
// and followed by GOAWAY.
TEST_F(RefusedProviderTokens, TheThirdRefusalOnAConnectionEndsIt) {
    const struct {
        const char* name;
        std::string token;
        const char* reason;
    } cases[] = {
        {"signed by an unknown key", providerToken(unixNow(), "other-provider.p8"),
         "InvalidProviderToken"},
        {"expired", providerToken(unixNow() - 7200), "ExpiredProviderToken"},
    };
    for (const auto& [name, token, reason] : cases) {
        SCOPED_TRACE(name);
        auto client = connect();
        std::int32_t last = 0;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            last = client->submit(alertPush(kNeverIssued, token));
            ASSERT_TRUE(client->waitUntilClosed(last)) << attempt;
            EXPECT_EQ(client->stream(last).status, 403) << attempt;
            EXPECT_EQ(reasonOf(client->stream(last).body), reason) << attempt;
        }
        ASSERT_TRUE(client->runUntil([&] { return client->goaway().has_value(); }));
        EXPECT_EQ(client->goaway()->lastStreamId, last);
        EXPECT_EQ(reasonOf(client->goaway()->debugData), "TooManyProviderTokenFailures");
        EXPECT_TRUE(client->runUntil([&] { return client->ended(); }));
    }
}

class DeviceRegistrationDeadline : public PushdFixture {
  protected:
    std::vector<std::string> extraArguments() const override {
        return {"--device-register-timeout", "2s"};
    }
};

TEST_F(DeviceRegistrationDeadline, ADeviceThatDoesNotRegisterIsClosed) {
    auto registered = connectDevice();
    ASSERT_FALSE(registered->registerDevice("device-a").empty());
    auto silent = connectDevice();
    auto talking = connectDevice();
    talking->sendText("{}");
    const auto answer = talking->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["reason"], "BadMessage");

    EXPECT_EQ(silent->waitForClose(), 1008);  // policy violation
    EXPECT_EQ(talking->waitForClose(), 1008);
    // Registered before the deadline, the first is still served past it.
    EXPECT_FALSE(registered->registerDevice("device-a").empty());
}

using BoundedStop = PushdFixture;

// Devices that never answer the WebSocket close, and a provider that reads nothing, do not
// keep pushd from exiting within 3 seconds of SIGTERM.
TEST_F(BoundedStop, PeersThatIgnoreTheCloseDoNotHoldTheExit) {
    std::vector<std::unique_ptr<test::DeviceChannelClient>> devices;
    for (const auto* id : {"device-a", "device-b"}) {
        devices.push_back(connectDevice());
        ASSERT_FALSE(devices.back()->registerDevice(id).empty());
    }
    devices.push_back(connectDevice());  // not registered
    Http2TestClient provider(pushd_->providerPort(), test::testPkiDir() / "ca.pem");
    const auto request = provider.submit(alertPush(kNeverIssued, token_));
    ASSERT_TRUE(provider.waitUntilClosed(request));

    EXPECT_EQ(pushd_->stop(SIGTERM, 3s), 0) << pushd_->output();
    pushd_.reset();
}

}  // namespace
}  // namespace corvane::pushd::testing
