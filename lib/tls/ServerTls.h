#pragma once

#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "expected/Expected.h"

namespace corvane::tls {

struct ServerTlsOptions {
    // Selects "h2" by ALPN when the client offers it; otherwise the handshake goes on without
    // ALPN and the connection decides what to do with such a client.
    bool selectH2 = false;
};

// Which file could not be used, so that each program can word it with its own flag names.
struct ServerTlsError {
    enum class Fault { certificateChain, privateKey, keyMismatch };

    Fault fault;
    // The TLS library's words for it; empty for a key that does not match the certificate.
    // Never what is in the key file.
    std::string reason;
};

// A server's TLS context: TLS 1.2 or newer, the certificate chain and its private key (PEM).
Expected<boost::asio::ssl::context, ServerTlsError> makeServerTls(
    const std::filesystem::path& certificateChain, const std::filesystem::path& privateKey,
    ServerTlsOptions options = {});
// The same from the files' bytes, for a program that reads (and checks) the files itself.
Expected<boost::asio::ssl::context, ServerTlsError> makeServerTlsFromPem(
    std::string_view certificateChainPem, std::string_view privateKeyPem,
    ServerTlsOptions options = {});

}  // namespace corvane::tls
