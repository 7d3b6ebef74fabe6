/*
 * Both sides of ALPN for HTTP/2: selecting it during a server's handshake, and checking the agreed
 * protocol afterwards.
 */
#include "tls/Alpn.h"

#include <string_view>

namespace corvane::tls {

bool agreedOnH2(const SSL* connection) {
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(connection, &protocol, &length);
    // The name is not NUL-terminated, so its length delimits it.
    return protocol != nullptr &&
           std::string_view(reinterpret_cast<const char*>(protocol), length) == "h2";
}

int selectH2(SSL* /*connection*/, const unsigned char** out, unsigned char* outLength,
             const unsigned char* offered, unsigned int offeredLength, void* /*arg*/) {
    unsigned char* selected = nullptr;
    // Without an overlap OpenSSL still fills `selected` with a fallback, so only the return value
    // tells a match.
    if (SSL_select_next_proto(&selected, outLength, kH2AlpnWire, sizeof kH2AlpnWire, offered,
                              offeredLength) != OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace corvane::tls
