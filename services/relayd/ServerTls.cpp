/*
 * Loads the certificate chain and then the private key into a fresh server context, and checks
 * that the two match. Each failure fills the error text and returns none, so a caller never gets a
 * half-filled context.
 */
#include "relayd/ServerTls.h"

#include <openssl/ssl.h>

namespace corvane::relayd {

namespace ssl = boost::asio::ssl;

std::optional<ssl::context> makeServerTls(const std::filesystem::path& certificate,
                                          const std::filesystem::path& privateKey,
                                          std::string& error) {
    ssl::context tls(ssl::context::tls_server);
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                    ssl::context::single_dh_use);
    // Given an error_code, Asio reports a failure here instead of throwing, which lets the message
    // name the flag and the file.
    boost::system::error_code failure;
    tls.use_certificate_chain_file(certificate.string(), failure);
    if (failure) {
        error = "--cert: cannot use " + certificate.string() + ": " + failure.message();
        return std::nullopt;
    }
    tls.use_private_key_file(privateKey.string(), ssl::context::pem, failure);
    if (failure) {
        // The message names the file only, never what is in it.
        error = "--key: cannot use " + privateKey.string() + ": " + failure.message();
        return std::nullopt;
    }
    // Two files can each be well formed and still not match; this finds it now instead of at a
    // client's handshake.
    if (SSL_CTX_check_private_key(tls.native_handle()) != 1) {
        error = "--key: " + privateKey.string() + " does not belong to the certificate " +
                certificate.string();
        return std::nullopt;
    }
    return tls;
}

}  // namespace corvane::relayd
