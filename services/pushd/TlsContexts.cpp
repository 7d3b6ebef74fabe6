#include "pushd/TlsContexts.h"

#include <openssl/ssl.h>

namespace corvane::pushd {

namespace {

namespace ssl = boost::asio::ssl;

constexpr unsigned char kH2Protocol[] = {2, 'h', '2'};

int selectH2(SSL* /*ssl*/, const unsigned char** out, unsigned char* outLength,
             const unsigned char* offered, unsigned int offeredLength, void* /*arg*/) {
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outLength, kH2Protocol, sizeof kH2Protocol, offered,
                              offeredLength) != OPENSSL_NPN_NEGOTIATED) {
        // The handshake goes on without ALPN; the connection then refuses the client.
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

std::unique_ptr<ssl::context> makeContext(const std::filesystem::path& certificateChain,
                                          const std::filesystem::path& privateKey,
                                          std::string& error) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code failure;
    context->use_certificate_chain_file(certificateChain.string(), failure);
    if (failure) {
        error = "cannot use the certificate chain " + certificateChain.string() + ": " +
                failure.message();
        return nullptr;
    }
    context->use_private_key_file(privateKey.string(), ssl::context::pem, failure);
    if (failure) {
        error = "cannot use the private key " + privateKey.string() + ": " + failure.message();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
        error = "the private key " + privateKey.string() + " does not match the certificate";
        return nullptr;
    }
    return context;
}

}  // namespace

std::optional<TlsContexts> TlsContexts::load(const std::filesystem::path& certificateChain,
                                             const std::filesystem::path& privateKey,
                                             std::string& error) {
    TlsContexts contexts;
    contexts.provider = makeContext(certificateChain, privateKey, error);
    if (!contexts.provider) {
        return std::nullopt;
    }
    contexts.device = makeContext(certificateChain, privateKey, error);
    if (!contexts.device) {
        return std::nullopt;
    }
    SSL_CTX_set_alpn_select_cb(contexts.provider->native_handle(), selectH2, nullptr);
    return contexts;
}

}  // namespace corvane::pushd
