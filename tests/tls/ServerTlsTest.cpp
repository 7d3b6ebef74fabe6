/*
 * Checks how server TLS contexts are made from PEM files or PEM text, which fault is reported when
 * that fails, and which ALPN protocol a finished context picks. Failures are read from the
 * returned error's fault and reason. The protocol is read after an in-memory handshake with a
 * plain OpenSSL client, so no sockets are involved.
 */
#include "tls/ServerTls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "TestPki.h"

namespace corvane::tls {
namespace {

using test::testPkiFile;
using Fault = ServerTlsError::Fault;

TEST(ServerTls, SaysWhichFileCannotBeUsed) {
    const struct {
        const char* certificate;
        const char* key;
        // No value means that the context must be made.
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
        // Success is turned into an empty optional, so one comparison covers both an unexpected
        // failure and the wrong fault.
        EXPECT_EQ(made ? std::nullopt : std::optional(made.error().fault), c.fault)
            << c.certificate << " " << c.key;
        if (!made) {
            EXPECT_FALSE(made.error().reason.empty());
        }
    }
}

// An encrypted key is refused, never a reason to ask for a passphrase on the terminal.
TEST(ServerTls, RefusesAnEncryptedKey) {
    const auto readFile = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto keyPem = readFile(testPkiFile("localhost.key"));
    // The BIO reads keyPem's bytes in place without copying them, so keyPem must outlive it.
    const std::unique_ptr<BIO, decltype(&BIO_free)> plain(
        BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(plain.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // Shows that the key is readable in its plain form, so the refusal below can only come from
    // what is done to it next.
    ASSERT_TRUE(key);
    const std::unique_ptr<BIO, decltype(&BIO_free)> encrypted(BIO_new(BIO_s_mem()), BIO_free);
    char passphrase[] = "not-given-to-relayd";
    // The length leaves out the terminating null: the array has 20 bytes, of which 19 are the
    // passphrase.
    ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(encrypted.get(), key.get(), EVP_aes_256_cbc(),
                                            passphrase, sizeof passphrase - 1, nullptr, nullptr),
              1);
    char* bytes = nullptr;
    // `bytes` points into the BIO's own buffer and is not null-terminated, hence the explicit
    // length. `encrypted` has to stay alive until the context has been asked for.
    const auto length = BIO_get_mem_data(encrypted.get(), &bytes);

    const auto made =
        makeServerTlsFromPem(readFile(testPkiFile("localhost.pem")),
                             std::string_view(bytes, static_cast<std::size_t>(length)));
    ASSERT_FALSE(made);
    // The certificate is the usual good one, so the fault must name the key.
    EXPECT_EQ(made.error().fault, Fault::privateKey);
}

// The protocol the server picks for a client offering "h2" and "http/1.1", after a real
// handshake through a pair of memory BIOs.
std::string negotiatedProtocol(boost::asio::ssl::context& server) {
    // A plain client context does not verify the peer by default, so the test CA need not be
    // loaded.
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientContext(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    // ALPN's wire form: each name follows a byte with its length, 2 for "h2" and 8 for "http/1.1",
    // 12 bytes in all.
    constexpr unsigned char kOffer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(clientContext.get(), kOffer, sizeof kOffer);
    const std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(clientContext.get()), SSL_free);
    const std::unique_ptr<SSL, decltype(&SSL_free)> accepting(SSL_new(server.native_handle()),
                                                              SSL_free);
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    // What is written to one end can be read from the other; size 0 asks for OpenSSL's default
    // buffer.
    BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
    // The same BIO serves for reading and writing. The SSL object takes it over and frees it, so
    // the BIOs are not freed here.
    SSL_set_bio(client.get(), clientEnd, clientEnd);
    SSL_set_bio(accepting.get(), serverEnd, serverEnd);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(accepting.get());
    // Neither call blocks: each side goes as far as the bytes from the other allow and then
    // returns. A handshake needs only a few such turns, and a call after it is finished does
    // nothing, so ten rounds are enough and also bound a failing one.
    for (int round = 0; round < 10; ++round) {
        SSL_do_handshake(client.get());
        SSL_do_handshake(accepting.get());
    }
    // A text of its own keeps a failed handshake from looking like "", which means that no
    // protocol was chosen.
    if (SSL_is_init_finished(accepting.get()) == 0) {
        return "no handshake";
    }
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(accepting.get(), &protocol, &length);
    return length == 0 ? "" : std::string(reinterpret_cast<const char*>(protocol), length);
}

// The client offers the same two protocols both times. Without selectH2 the server is expected to
// choose none at all, not to fall back to http/1.1.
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
