#pragma once

#include <boost/asio/ip/address.hpp>

namespace corvane::net {

// The network one client is taken to hold: its IPv4 address (an IPv4-mapped IPv6 address
// counts as the IPv4 one), or the /64 its IPv6 address lies in, since one host is commonly
// given a whole /64 and can pick any address of it. Caps and limits per client count by this.
boost::asio::ip::address clientNetwork(const boost::asio::ip::address& address);

}  // namespace corvane::net
