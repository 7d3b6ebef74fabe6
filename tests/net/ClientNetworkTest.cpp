#include "net/ClientNetwork.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

// The per-address connection cap counts by this: one host commonly holds a whole IPv6 /64.
TEST(ClientNetwork, IsTheIpv4AddressOrTheIpv6Slash64) {
    const struct {
        const char* address;
        const char* network;
    } cases[] = {
        {"198.51.100.7", "198.51.100.7"},
        {"::ffff:198.51.100.7", "198.51.100.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::"},
        {"2001:db8:1:2::1", "2001:db8:1:2::"},
        {"2001:db8:1:3::1", "2001:db8:1:3::"},
        {"::1", "::"},
    };
    for (const auto& [address, network] : cases) {
        EXPECT_EQ(clientNetwork(boost::asio::ip::make_address(address)).to_string(), network)
            << address;
    }
}

}  // namespace
}  // namespace corvane::net
