/*
 * Builds a server's TLS context from a certificate chain and private key, given either as files or
 * as PEM bytes. Both entry points start from newServerContext, load the chain and then the key,
 * and end in finishServerContext, which checks that the two belong together and installs the ALPN
 * callback. Each failure is tagged with the input at fault, and the first one found ends the work.
 */
#include "tls/ServerTls.h"

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "tls/Alpn.h"

namespace corvane::tls {

namespace ssl = boost::asio::ssl;

namespace {

// Why `file` cannot be opened for reading, if it cannot: OpenSSL reports a missing file only
// as a generic "system library" error.
std::optional<std::string> cannotOpen(const std::filesystem::path& file) {
    // Opened only as a probe and closed again; the TLS library opens the file itself later.
    std::FILE* opened = std::fopen(file.c_str(), "rb");
    if (opened == nullptr) {
        // errno is read straight after the failed fopen, before another call can overwrite it.
        return std::strerror(errno);
    }
    std::fclose(opened);
    return std::nullopt;
}

// The base both entry points share. The password callback must be in place before a key is loaded,
// since loading is what invokes it. Ruling out SSL 2 and 3 and TLS 1.0 and 1.1 leaves TLS 1.2 as
// the oldest version accepted.
ssl::context newServerContext() {
    ssl::context context(ssl::context::tls_server);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                        ssl::context::single_dh_use);
    // No passphrase: an encrypted key fails to load. OpenSSL's default would ask for one on the
    // terminal, stopping a service at start or, worse, on a reload.
    context.set_password_callback(
        [](std::size_t, ssl::context::password_purpose) { return std::string(); });
    return context;
}

// Checks the key against the certificate and applies the options, once both are loaded.
Expected<ssl::context, ServerTlsError> finishServerContext(ssl::context context,
                                                           ServerTlsOptions options) {
    // Needs both halves loaded, so it can't move ahead of either. The reason stays empty because
    // the fault already says everything.
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        return Unexpected{ServerTlsError{ServerTlsError::Fault::keyMismatch, {}}};
    }
    // With no callback installed, OpenSSL ignores a client's ALPN offer and the handshake goes on
    // without a protocol.
    if (options.selectH2) {
        SSL_CTX_set_alpn_select_cb(context.native_handle(), selectH2, nullptr);
    }
    return context;
}

}  // namespace

Expected<ssl::context, ServerTlsError> makeServerTls(const std::filesystem::path& certificateChain,
                                                     const std::filesystem::path& privateKey,
                                                     ServerTlsOptions options) {
    auto context = newServerContext();
    // Both files are probed before either is loaded, the certificate first: if both are missing,
    // the certificate is the one reported.
    if (auto reason = cannotOpen(certificateChain)) {
        return Unexpected{ServerTlsError{ServerTlsError::Fault::certificateChain, *reason}};
    }
    if (auto reason = cannotOpen(privateKey)) {
        return Unexpected{ServerTlsError{ServerTlsError::Fault::privateKey, *reason}};
    }
    boost::system::error_code failure;
    context.use_certificate_chain_file(certificateChain.string(), failure);
    if (failure) {
        return Unexpected{
            ServerTlsError{ServerTlsError::Fault::certificateChain, failure.message()}};
    }
    context.use_private_key_file(privateKey.string(), ssl::context::pem, failure);
    if (failure) {
        return Unexpected{ServerTlsError{ServerTlsError::Fault::privateKey, failure.message()}};
    }
    return finishServerContext(std::move(context), options);
}

Expected<ssl::context, ServerTlsError> makeServerTlsFromPem(std::string_view certificateChainPem,
                                                            std::string_view privateKeyPem,
                                                            ServerTlsOptions options) {
    auto context = newServerContext();
    boost::system::error_code failure;
    // The buffers carry pointer and size, so the views need not be NUL-terminated. There is no
    // file to probe here, so the reason comes straight from the TLS library.
    context.use_certificate_chain(
        boost::asio::buffer(certificateChainPem.data(), certificateChainPem.size()), failure);
    if (failure) {
        return Unexpected{
            ServerTlsError{ServerTlsError::Fault::certificateChain, failure.message()}};
    }
    context.use_private_key(boost::asio::buffer(privateKeyPem.data(), privateKeyPem.size()),
                            ssl::context::pem, failure);
    if (failure) {
        return Unexpected{ServerTlsError{ServerTlsError::Fault::privateKey, failure.message()}};
    }
    return finishServerContext(std::move(context), options);
}

}  // namespace corvane::tls
