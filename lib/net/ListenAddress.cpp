/*
 * Turns HOST:PORT text into a checked address and back. parseListenAddress() splits the text, has
 * parsePort() read the port and Asio read the host, and text() puts the brackets back where the
 * host needs them.
 */
#include "net/ListenAddress.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace corvane::net {

std::string ListenAddress::text() const {
    const auto portText = ":" + std::to_string(port);
    // A colon in the host means IPv6, so "::1" with port 80 becomes "[::1]:80".
    return host.find(':') == std::string::npos ? host + portText : "[" + host + "]" + portText;
}

boost::asio::ip::tcp::endpoint ListenAddress::endpoint() const {
    return {boost::asio::ip::make_address(host), port};
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    std::uint16_t port = 0;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, port);
    // from_chars stops at the first non-digit, so "80x" leaves next short of end; "70000" sets
    // error as out of range, and a sign is not accepted.
    if (text.empty() || error != std::errc{} || next != end) {
        return std::nullopt;
    }
    return port;
}

std::optional<ListenAddress> parseListenAddress(std::string_view text, ListenAddressForms forms) {
    // The last colon, so that "::1:80" splits into "::1" and "80".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto port = parsePort(text.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    auto host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos && !forms.unbracketedIpv6) {
        return std::nullopt;
    } else if (host == "localhost" && forms.localhost) {
        host = "127.0.0.1";
    }
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(std::string(host), error);
    if (error) {
        return std::nullopt;
    }
    return ListenAddress{address.to_string(), *port};
}

}  // namespace corvane::net
