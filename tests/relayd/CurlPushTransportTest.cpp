// The libcurl transport against a real TLS server on loopback: relayd's own HTTPS side, which
// answers a provider request with 404 {"reason":"NotFound"}. (The provider API itself is
// exercised against pushd in the pushd tests.)

#include <gtest/gtest.h>

#include <future>

#include "ClosedPort.h"
#include "InProcessRelay.h"
#include "TestPki.h"
#include "relayd/CurlPushTransport.h"

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;

ProviderResponse sendOne(const std::string& url, const std::optional<std::filesystem::path>& ca) {
    CurlTransportSettings settings{url, nullptr};
    if (ca) {
        auto anchors = tls::TrustAnchors::fromPemFile(*ca);
        EXPECT_TRUE(anchors) << ca->string();
        settings.extraCa = std::make_shared<const tls::TrustAnchors>(std::move(*anchors));
    }
    CurlPushTransport transport(settings);
    std::promise<ProviderResponse> response;
    transport.send({"00ff", "dev.corvane.Corvane", "provider-token", R"({"aps":{}})"},
                   [&](ProviderResponse r) { response.set_value(std::move(r)); });
    auto answer = response.get_future();
    EXPECT_EQ(answer.wait_for(120s), std::future_status::ready);
    return answer.get();
}

struct TrustCase {
    std::string name;
    std::string serverCertificate;  // with the key of the same name
    std::optional<std::string> extraCa;
    bool trusted;
};

TEST(CurlPushTransport, TrustsTheSystemStoreAndTheExtraCaOnly) {
    const auto pki = test::testPkiDir();
    const std::vector<TrustCase> cases{
        {"local CA added", "localhost", "ca.pem", true},
        {"local CA not added", "localhost", std::nullopt, false},
        {"certificate from another CA", "other-localhost", "ca.pem", false},
        {"certificate for another host", "wronghost", "ca.pem", false},
        // Right for 127.0.0.1, but it also names a host the local CA may not vouch for.
        {"certificate beyond the local CA's names", "outside", "ca.pem", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::InProcessRelay server(
            pki / (c.serverCertificate + ".pem"), pki / (c.serverCertificate + ".key"),
            [](const ProviderRequest&, std::size_t) { return testing::answered(200); });
        std::optional<std::filesystem::path> ca;
        if (c.extraCa) {
            ca = pki / *c.extraCa;
        }
        const auto response = sendOne(server.url(""), ca);
        if (c.trusted) {
            EXPECT_FALSE(response.failure) << response.failureDetail;
            EXPECT_EQ(response.status, 404u);
            EXPECT_EQ(response.reason, "NotFound");
        } else {
            EXPECT_EQ(response.failure, TransportError::TlsFailure) << response.failureDetail;
        }
        // The provider request never reached the fake behind relayd's HTTPS side.
        EXPECT_TRUE(server.transport().requests().empty());
    }
}

TEST(CurlPushTransport, RefusedConnectionIsReportedAsSuch) {
    const test::ClosedPort port;
    const auto response =
        sendOne("https://127.0.0.1:" + std::to_string(port.port()), test::testPkiDir() / "ca.pem");
    EXPECT_EQ(response.failure, TransportError::CouldNotConnect) << response.failureDetail;
}

TEST(CurlPushTransport, RequestsAfterStopFailAsShuttingDown) {
    const test::ClosedPort port;
    CurlPushTransport transport({"https://127.0.0.1:" + std::to_string(port.port()), nullptr});
    transport.stop();
    std::optional<ProviderResponse> response;
    transport.send({"00ff", "t", "p", "{}"}, [&](ProviderResponse r) { response = std::move(r); });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->failure, TransportError::ShuttingDown);
}

}  // namespace
}  // namespace corvane::relayd
