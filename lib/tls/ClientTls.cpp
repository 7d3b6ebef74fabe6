/*
 * Builds the client context in steps that each end the build with an error if they fail: minimum
 * version, system authorities, extra anchors, ALPN. isAddressLiteral serves requireServerName,
 * which sends SNI for names only.
 */
#include "tls/ClientTls.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>

#include "tls/Alpn.h"
#include "tls/TrustAnchors.h"

namespace corvane::tls {

namespace ssl = boost::asio::ssl;

Expected<ssl::context> makeClientTls(ClientTlsOptions options) {
    ssl::context context(ssl::context::tls_client);
    SSL_CTX* native = context.native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
        return Unexpected{Error{"cannot require TLS 1.2 or newer"}};
    }
    if (options.systemStoreOnDemand) {
        // Only registers the hashed folder; certificates are looked up there during verification.
        if (SSL_CTX_set_default_verify_dir(native) != 1) {
            return Unexpected{Error{"cannot read the system's certificate authorities"}};
        }
    } else {
        boost::system::error_code error;
        context.set_default_verify_paths(error);
        if (error) {
            return Unexpected{
                Error{"cannot read the system's certificate authorities: " + error.message()}};
        }
    }
    context.set_verify_mode(ssl::verify_peer);
    // Adds to the context's store, so the system's authorities stay trusted as well.
    if (options.extraAnchors != nullptr && !options.extraAnchors->addTo(native)) {
        return Unexpected{Error{"cannot add the extra certificate authorities"}};
    }
    if (options.offerH2) {
        // Unlike the calls above, this one returns 0 on success.
        if (SSL_CTX_set_alpn_protos(native, kH2AlpnWire, sizeof kH2AlpnWire) != 0) {
            return Unexpected{Error{"cannot offer HTTP/2 (ALPN)"}};
        }
    }
    return context;
}

bool isAddressLiteral(const std::string& host) {
    std::string bare = host;
    // "[::1]" becomes "::1" before parsing, while "[]" is too short to be stripped and fails to
    // parse.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    boost::system::error_code error;
    boost::asio::ip::make_address(bare, error);
    return !error;
}

}  // namespace corvane::tls
