/*
 * Tests makeServerTls() with real files: which fault it reports for a bad certificate or key, and
 * which ALPN protocol the resulting context selects. The second test needs no network, as
 * negotiatedProtocol() links an OpenSSL client and the server's context in memory and steps both
 * handshakes by turns.
 */
#include "tls/ServerTls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <optional>

#include "TestPki.h"

namespace corvane::tls {
namespace {

using test::testPkiFile;
using Fault = ServerTlsError::Fault;

TEST(ServerTls, SaysWhichFileCannotBeUsed) {
    const struct {
        const char* certificate;
        const char* key;
        // None means that the context must be made.
        std::optional<Fault> fault;
    } cases[] = {
        {"localhost.pem", "localhost.key", std::nullopt},
        {"missing.pem", "localhost.key", Fault::certificateChain},
        {"localhost.pem", "missing.key", Fault::privateKey},
        // OpenSSL refuses a key that does not belong to the certificate as it loads it.
        {"localhost.pem", "other-localhost.key", Fault::privateKey},
    };
    for (const auto& c : cases) {
        const auto made = makeServerTls(testPkiFile(c.certificate), testPkiFile(c.key));
        // Both branches become an optional fault, so success and failure compare in one
        // expression.
        EXPECT_EQ(made ? std::nullopt : std::optional(made.error().fault), c.fault)
            << c.certificate << " " << c.key;
        if (!made) {
            EXPECT_FALSE(made.error().reason.empty());
        }
    }
}

// The protocol the server picks for a client offering "h2" and "http/1.1", after a real
// handshake through a pair of memory BIOs.
std::string negotiatedProtocol(boost::asio::ssl::context& server) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientContext(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    // ALPN wants each name after a length byte: 2 for h2, 8 for http/1.1, 12 bytes in all.
    constexpr unsigned char kOffer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(clientContext.get(), kOffer, sizeof kOffer);
    const std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(clientContext.get()), SSL_free);
    const std::unique_ptr<SSL, decltype(&SSL_free)> accepting(SSL_new(server.native_handle()),
                                                              SSL_free);
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
    // Each SSL takes ownership of its BIO, used here for both reading and writing, so nothing
    // frees the pair separately.
    SSL_set_bio(client.get(), clientEnd, clientEnd);
    SSL_set_bio(accepting.get(), serverEnd, serverEnd);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(accepting.get());
    // SSL_do_handshake returns when it needs bytes from the other side, so taking turns moves the
    // handshake on. The fixed count ends the loop even when the handshake fails.
    for (int round = 0; round < 10; ++round) {
        SSL_do_handshake(client.get());
        SSL_do_handshake(accepting.get());
    }
    if (SSL_is_init_finished(accepting.get()) == 0) {
        return "no handshake";
    }
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(accepting.get(), &protocol, &length);
    // The name is not zero-terminated, so the length is needed. No selection gives an empty
    // string, distinct from "no handshake".
    return length == 0 ? "" : std::string(reinterpret_cast<const char*>(protocol), length);
}

TEST(ServerTls, SelectsH2OnlyWhenAsked) {
    for (const bool selectH2 : {true, false}) {
        auto context = makeServerTls(testPkiFile("localhost.pem"), testPkiFile("localhost.key"),
                                     {.selectH2 = selectH2});
        ASSERT_TRUE(context);
        EXPECT_EQ(negotiatedProtocol(*context), selectH2 ? "h2" : "") << selectH2;
    }
}

}  // namespace
}  // namespace corvane::tls
