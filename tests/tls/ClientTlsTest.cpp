/*
 * Checks client TLS contexts by running real handshakes over loopback TCP against a server built
 * by makeServerTls. The handshake helper runs both ends on one io_context and returns what came of
 * it in a Handshake, and the tests compare that with their tables. Trust, name checking, SNI and
 * ALPN are thus judged by what a peer sees rather than by reading settings back. The test PKI's
 * files supply the certificates, so no outside network is needed.
 */
#include "tls/ClientTls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <optional>
#include <string>

#include "TestPki.h"
#include "tls/ServerTls.h"
#include "tls/TrustAnchors.h"

namespace corvane::tls {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using test::testPkiFile;

// What a handshake over loopback TCP ended with, on each side.
struct Handshake {
    // Stays false when the TCP connection fails too, since only the client's handshake handler
    // sets it.
    bool clientSucceeded = false;
    std::string serverNameSeen;  // SNI as the server saw it; "" when none was sent
    std::string protocol;        // ALPN's choice; "" when none
};

// OpenSSL calls this on the server while it handles the ClientHello; `seen` is the string
// registered with SSL_CTX_set_tlsext_servername_arg.
int recordServerName(SSL* ssl, int* /*alert*/, void* seen) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    *static_cast<std::string*>(seen) = name != nullptr ? name : "";
    // Accepting whatever name came lets the handshake go on, so the client alone decides whether
    // the certificate fits.
    return SSL_TLSEXT_ERR_OK;
}

Handshake handshake(const char* serverCertificate, const char* serverKey,
                    asio::ssl::context& client, const std::string& host) {
    // The server picks h2 whenever it is offered, so an empty protocol in the result of a good
    // handshake means that the client offered none.
    auto server =
        makeServerTls(testPkiFile(serverCertificate), testPkiFile(serverKey), {.selectH2 = true});
    EXPECT_TRUE(server);
    Handshake result;
    SSL_CTX_set_tlsext_servername_callback(server->native_handle(), recordServerName);
    // OpenSSL keeps this bare pointer, so `result` has to live until the handshake is over.
    SSL_CTX_set_tlsext_servername_arg(server->native_handle(), &result.serverNameSeen);

    asio::io_context io;
    // Port 0 lets the system choose a free port; the client reads it back from local_endpoint().
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ssl::stream<tcp::socket> serverSide(io, *server);
    asio::ssl::stream<tcp::socket> clientSide(io, client);
    // Has to come before the handshake, whose first message carries the SNI. A true value here
    // would be an error.
    EXPECT_FALSE(requireServerName(clientSide, host));
    // Accepting and connecting are both only queued here and start to run in io.run(). The
    // server's own handshake result is dropped, as the tests judge the client's side.
    acceptor.async_accept(serverSide.next_layer(), [&](boost::system::error_code error) {
        if (!error) {
            serverSide.async_handshake(asio::ssl::stream_base::server,
                                       [](boost::system::error_code) {});
        }
    });
    clientSide.next_layer().async_connect(
        acceptor.local_endpoint(), [&](boost::system::error_code error) {
            if (error) {
                return;
            }
            clientSide.async_handshake(
                asio::ssl::stream_base::client, [&](boost::system::error_code failure) {
                    result.clientSucceeded = !failure;
                    const unsigned char* protocol = nullptr;
                    unsigned int length = 0;
                    // With no protocol agreed the length is 0, which leaves result.protocol empty.
                    SSL_get0_alpn_selected(clientSide.native_handle(), &protocol, &length);
                    result.protocol.assign(reinterpret_cast<const char*>(protocol), length);
                    boost::system::error_code ignored;
                    // Closing both sockets cancels whatever the server still waits for; otherwise
                    // io.run() could keep waiting on it after the client has failed.
                    clientSide.next_layer().close(ignored);
                    serverSide.next_layer().close(ignored);
                });
        });
    // Returns once no handler is left. The handlers hold references to this function's locals, so
    // nothing may leave the function before that.
    io.run();
    return result;
}

TEST(ClientTls, VerifiesTheChainAndTheNameAndNamesTheServer) {
    const auto localCa = TrustAnchors::fromPemFile(testPkiFile("ca.pem"));
    const auto otherCa = TrustAnchors::fromPemFile(testPkiFile("other-ca.pem"));
    ASSERT_TRUE(localCa);
    ASSERT_TRUE(otherCa);
    // Each row changes the anchors, the certificate or the host, so a failure points to one check.
    // A null `anchors` leaves only the system's store, which does not know the test CA.
    const struct {
        const char* what;
        const TrustAnchors* anchors;
        const char* certificate;
        const char* key;
        std::string host;
        bool succeeds;
        // Expected even where the handshake fails: the name travels in the ClientHello, before the
        // client has seen any certificate.
        std::string serverName;
    } cases[] = {
        {"trusted, named", &*localCa, "localhost.pem", "localhost.key", "localhost", true,
         "localhost"},
        {"the system's store alone", nullptr, "localhost.pem", "localhost.key", "localhost", false,
         "localhost"},
        {"another CA", &*otherCa, "localhost.pem", "localhost.key", "localhost", false,
         "localhost"},
        {"a certificate for another name", &*localCa, "wronghost.pem", "wronghost.key", "localhost",
         false, "localhost"},
        // The certificate names 127.0.0.1 too; an address is checked, but never sent as SNI.
        {"an address", &*localCa, "localhost.pem", "localhost.key", "127.0.0.1", true, ""},
        {"an address the certificate does not name", &*localCa, "wronghost.pem", "wronghost.key",
         "127.0.0.1", false, ""},
    };
    // Loading the system's store on demand must not change any outcome, so the six rows run in
    // both modes, twelve handshakes in all.
    for (const bool onDemand : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (onDemand ? " (store on demand)" : ""));
            auto client = makeClientTls(
                {.extraAnchors = c.anchors, .offerH2 = true, .systemStoreOnDemand = onDemand});
            ASSERT_TRUE(client) << client.error().message;
            const auto result = handshake(c.certificate, c.key, *client, c.host);
            EXPECT_EQ(result.clientSucceeded, c.succeeds);
            EXPECT_EQ(result.serverNameSeen, c.serverName);
            // The protocol is compared only after a success, as a refused connection has no use
            // for one.
            if (c.succeeds) {
                EXPECT_EQ(result.protocol, "h2");
            }
        }
    }
}

TEST(ClientTls, OffersNoProtocolUnlessAsked) {
    const auto localCa = TrustAnchors::fromPemFile(testPkiFile("ca.pem"));
    ASSERT_TRUE(localCa);
    auto client = makeClientTls({.extraAnchors = &*localCa});
    ASSERT_TRUE(client) << client.error().message;
    const auto result = handshake("localhost.pem", "localhost.key", *client, "localhost");
    EXPECT_TRUE(result.clientSucceeded);
    EXPECT_EQ(result.protocol, "");
}

// Brackets are accepted around an IPv6 address but do not turn a name into one. "1.2.3" has three
// parts instead of four and counts as a name, though some older parsers would take it for an
// address.
TEST(ClientTls, TellsAddressesFromNames) {
    const struct {
        const char* host;
        bool address;
    } cases[] = {
        {"localhost", false}, {"api.push.apple.com", false}, {"127.0.0.1", true}, {"::1", true},
        {"[::1]", true},      {"[localhost]", false},        {"", false},         {"1.2.3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAddressLiteral(c.host), c.address) << c.host;
    }
}

}  // namespace
}  // namespace corvane::tls
