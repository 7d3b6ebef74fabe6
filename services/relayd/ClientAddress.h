#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace corvane::relayd {

// The proxies (load balancers) whose X-Forwarded-For relayd believes: addresses or networks.
class TrustedProxies {
  public:
    // "10.0.0.0/8,127.0.0.1,::1,fd00::/8"; none when an entry is not an address or network.
    static std::optional<TrustedProxies> parse(std::string_view list);

    bool contains(const boost::asio::ip::address& address) const;
    bool empty() const { return networks_.empty(); }

  private:
    struct Network {
        boost::asio::ip::address base;
        unsigned prefixLength;
    };
    std::vector<Network> networks_;
};

// The address a request comes from: the peer, or, when the peer is a trusted proxy, the
// nearest address in X-Forwarded-For (read from the right, as each proxy appends the address
// it saw) that is not itself a trusted proxy. `forwardedFor` is every X-Forwarded-For field's
// value in order. An entry that is not an address ends the walk at the last trusted hop, so
// that a client cannot choose its own address by sending garbage.
boost::asio::ip::address clientAddress(const boost::asio::ip::address& peer,
                                       const std::vector<std::string_view>& forwardedFor,
                                       const TrustedProxies& trusted);

// The limits' key for a client address: IPv4 as it is, IPv6 by its /64 (one subscriber's
// network), IPv4-mapped IPv6 as the IPv4 address.
std::string clientBucketKey(const boost::asio::ip::address& address);

}  // namespace corvane::relayd
