#include "relayd/PushServiceAddress.h"

#include "curl/UrlSyntax.h"
#include "tls/ClientTls.h"

namespace corvane::relayd {

std::optional<PushServiceAddress> PushServiceAddress::parse(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) {
        return std::nullopt;
    }
    PushServiceAddress address;
    address.authority = std::string(url.substr(scheme.size()));
    // No path, not even "/"; a colon names a port (libcurl would take "HOST:" for 443).
    if (address.authority.find('/') != std::string::npos || address.authority.ends_with(':')) {
        return std::nullopt;
    }
    auto parts = curl::splitUrl(url);
    // HOST?x and USER@HOST contain no slash and pass the check above, so they are refused here.
    if (!parts || parts->hasUserInfo || parts->hasQuery || parts->hasFragment) {
        return std::nullopt;
    }
    address.host = std::move(parts->host);
    address.port = parts->port.value_or("443");
    address.hostIsAddress = tls::isAddressLiteral(address.host);
    return address;
}

}  // namespace corvane::relayd
