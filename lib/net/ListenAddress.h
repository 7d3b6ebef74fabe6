#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::net {

// An address to listen on, as the programs' flags give it.
struct ListenAddress {
    std::string host;  // an IP address literal
    std::uint16_t port = 0;

    // 127.0.0.1: what every program listens on unless told otherwise.
    static ListenAddress loopback(std::uint16_t port) { return {"127.0.0.1", port}; }

    // "127.0.0.1:8443", "[::1]:0".
    std::string text() const;
    // Throws when `host` is not an IP address, which a parsed address always is.
    boost::asio::ip::tcp::endpoint endpoint() const;
};

// The forms a program accepts on top of IP:PORT and [IPv6]:PORT.
struct ListenAddressForms {
    bool localhost = false;        // "localhost:PORT", meaning 127.0.0.1
    bool unbracketedIpv6 = false;  // "::1:PORT", the port after the last colon
};

// None when `text` is not an address of the accepted forms. The host comes back in the
// address's usual spelling ("[::0001]:80" gives "::1").
std::optional<ListenAddress> parseListenAddress(std::string_view text,
                                                ListenAddressForms forms = {});

// A port number, 0 to 65535, in decimal digits only.
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace corvane::net
