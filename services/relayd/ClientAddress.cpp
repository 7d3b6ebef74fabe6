/*
 * Works out which address a request is counted under. TrustedProxies::parse turns a
 * comma-separated list into networks, clientAddress uses contains to decide how far back through
 * the forwarded hops it may go, and clientBucketKey turns the resulting address into text.
 * Addresses from the list, the peer and the header all go through normalised, so that one host has
 * one form wherever it is compared.
 */
#include "relayd/ClientAddress.h"

#include <charconv>

#include "net/ClientNetwork.h"

namespace corvane::relayd {

namespace ip = boost::asio::ip;

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// An IPv4 client of a dual-stack socket appears as ::ffff:a.b.c.d; it is the IPv4 address.
ip::address normalised(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::optional<ip::address> parseAddress(std::string_view text) {
    boost::system::error_code error;
    const auto address = ip::make_address(std::string(text), error);
    if (error) {
        return std::nullopt;
    }
    return normalised(address);
}

template <typename Bytes>
bool samePrefix(const Bytes& a, const Bytes& b, unsigned bits) {
    for (std::size_t i = 0; i < a.size() && bits > 0; ++i) {
        const unsigned take = bits >= 8 ? 8 : bits;
        const auto mask = static_cast<unsigned char>(0xff << (8 - take));
        if ((a[i] & mask) != (b[i] & mask)) {
            return false;
        }
        bits -= take;
    }
    return true;
}

}  // namespace

std::optional<TrustedProxies> TrustedProxies::parse(std::string_view list) {
    TrustedProxies proxies;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto entry = trimmed(list.substr(0, comma));
        // The list moves on before the entry is looked at, so skipping an empty entry, as in
        // "a,,b", still makes progress.
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (entry.empty()) {
            continue;
        }
        const auto slash = entry.find('/');
        const auto base = parseAddress(entry.substr(0, slash));
        if (!base) {
            return std::nullopt;
        }
        const unsigned widest = base->is_v4() ? 32 : 128;
        unsigned prefixLength = widest;
        if (slash != std::string_view::npos) {
            const auto digits = entry.substr(slash + 1);
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), prefixLength);
            if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
                prefixLength > widest) {
                return std::nullopt;
            }
        }
        proxies.networks_.push_back({*base, prefixLength});
    }
    return proxies;
}

bool TrustedProxies::contains(const ip::address& address) const {
    for (const auto& network : networks_) {
        if (network.base.is_v4() && address.is_v4()) {
            if (samePrefix(network.base.to_v4().to_bytes(), address.to_v4().to_bytes(),
                           network.prefixLength)) {
                return true;
            }
        } else if (network.base.is_v6() && address.is_v6()) {
            if (samePrefix(network.base.to_v6().to_bytes(), address.to_v6().to_bytes(),
                           network.prefixLength)) {
                return true;
            }
        }
    }
    return false;
}

ip::address clientAddress(const ip::address& peer,
                          const std::vector<std::string_view>& forwardedFor,
                          const TrustedProxies& trusted) {
    auto hop = normalised(peer);
    if (!trusted.contains(hop)) {
        return hop;
    }
    for (auto field = forwardedFor.rbegin(); field != forwardedFor.rend(); ++field) {
        std::string_view rest = *field;
        while (!rest.empty()) {
            const auto comma = rest.rfind(',');
            const auto entry =
                trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
            const auto address = parseAddress(entry);
            if (!address) {
                return hop;
            }
            hop = *address;
            if (!trusted.contains(hop)) {
                return hop;
            }
        }
    }
    // Every hop was trusted, so the farthest one named stands for the client, or the peer if there
    // were no entries.
    return hop;
}

std::string clientBucketKey(const ip::address& address) {
    const auto network = net::clientNetwork(address);
    return network.is_v4() ? network.to_string() : network.to_string() + "/64";
}

}  // namespace corvane::relayd
