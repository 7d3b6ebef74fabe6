/*
 * Splits an https URL into host, port and authority by plain string search, and notes whether the
 * host is a literal IP address. Any path, even a lone trailing slash, makes the result empty.
 */
#include "relayd/PushServiceAddress.h"

#include <boost/asio/ip/address.hpp>

namespace corvane::relayd {

std::optional<PushServiceAddress> PushServiceAddress::parse(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) {
        return std::nullopt;
    }
    PushServiceAddress address;
    address.authority = std::string(url.substr(scheme.size()));
    // A view into the stored copy, not into `url`; `port` below may point there too, so
    // address.authority must not change while they are in use.
    std::string_view authority = address.authority;
    if (authority.empty() || authority.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view port = "443";
    if (authority.front() == '[') {
        const auto closing = authority.find(']');
        if (closing == std::string_view::npos) {
            return std::nullopt;
        }
        // For "[::1]:8443" the bracket closes at index 4, which gives host "::1" and, from index
        // 6, port "8443".
        address.host = std::string(authority.substr(1, closing - 1));
        if (closing + 1 < authority.size()) {
            if (authority[closing + 1] != ':') {
                return std::nullopt;
            }
            port = authority.substr(closing + 2);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        address.host = std::string(authority.substr(0, colon));
        port = authority.substr(colon + 1);
    } else {
        address.host = std::string(authority);
    }
    if (address.host.empty() || port.empty()) {
        return std::nullopt;
    }
    address.port = std::string(port);
    boost::system::error_code notAnAddress;
    // Only parses the text, without a name lookup; the error code overload reports a host name as
    // an error instead of throwing.
    boost::asio::ip::make_address(address.host, notAnAddress);
    address.hostIsAddress = !notAnAddress;
    return address;
}

}  // namespace corvane::relayd
