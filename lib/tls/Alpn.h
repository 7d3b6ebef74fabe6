#pragma once

#include <openssl/ssl.h>

namespace corvane::tls {

// HTTP/2's name in ALPN's wire form (a length, then the name), as offered and selected.
inline constexpr unsigned char kH2AlpnWire[] = {2, 'h', '2'};

// Whether the handshake of `connection` agreed on HTTP/2 by ALPN.
bool agreedOnH2(const SSL* connection);

// An ALPN selection callback for servers that speak only HTTP/2: "h2" when the client offers
// it, no protocol otherwise (the server then refuses the connection itself, saying why).
int selectH2(SSL* connection, const unsigned char** out, unsigned char* outLength,
             const unsigned char* offered, unsigned int offeredLength, void* arg);

}  // namespace corvane::tls
