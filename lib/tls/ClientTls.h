#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/verify_mode.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "expected/Expected.h"

namespace corvane::tls {

class TrustAnchors;

struct ClientTlsOptions {
    // Certificate authorities trusted on top of the system's store; none: the system's alone.
    const TrustAnchors* extraAnchors = nullptr;
    // Offers only "h2" by ALPN.
    bool offerH2 = false;
    // The system's store as its folder of certificates named by their hash, each read when a
    // chain needs it, rather than the whole bundle read at once: for a program whose start must
    // not wait for a bundle that its local peers never use.
    bool systemStoreOnDemand = false;
};

// A client's TLS context: TLS 1.2 or newer, the peer's chain verified against the system's
// trust store and the extra anchors. Each connection still names its server
// (requireServerName below).
Expected<boost::asio::ssl::context> makeClientTls(ClientTlsOptions options = {});

// Whether `host` is an IP address (with or without IPv6 brackets) rather than a name.
bool isAddressLiteral(const std::string& host);

// Sets up one connection to `host`, before its handshake: the server name (SNI, for names
// only, never for an address) and the peer's certificate verified, chain and name. `Stream` is
// Asio's or Beast's TLS stream.
template <typename Stream>
boost::system::error_code requireServerName(Stream& stream, const std::string& host) {
    boost::system::error_code failure;
    if (!isAddressLiteral(host) &&
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1) {
        return {static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category()};
    }
    stream.set_verify_mode(boost::asio::ssl::verify_peer, failure);
    if (failure) {
        return failure;
    }
    stream.set_verify_callback(boost::asio::ssl::host_name_verification(host), failure);
    return failure;
}

}  // namespace corvane::tls
