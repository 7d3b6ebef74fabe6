/*
 * Runs PushServiceAddress::parse over one table of URLs and compares the host, port, authority and
 * address flag it yields. A row whose expected value is nullopt is a setting the parser must
 * refuse, such as one with a path or an empty port.
 */
#include "relayd/PushServiceAddress.h"

#include <gtest/gtest.h>

namespace corvane::relayd {
namespace {

struct AddressCase {
    std::string url;
    std::optional<PushServiceAddress> expected;
};

TEST(PushServiceAddress, HostPortAndAuthorityOfTheSetting) {
    const std::vector<AddressCase> cases{
        {"https://api.push.apple.com",
         PushServiceAddress{"api.push.apple.com", "443", "api.push.apple.com", false}},
        {"https://localhost:2197",
         PushServiceAddress{"localhost", "2197", "localhost:2197", false}},
        {"https://127.0.0.1:2197", PushServiceAddress{"127.0.0.1", "2197", "127.0.0.1:2197", true}},
        {"https://[::1]:2197", PushServiceAddress{"::1", "2197", "[::1]:2197", true}},
        {"https://[::1]", PushServiceAddress{"::1", "443", "[::1]", true}},
        {"http://localhost:2197", std::nullopt},
        {"https://", std::nullopt},
        {"https://localhost:", std::nullopt},
        {"https://localhost/3", std::nullopt},
        {"https://[::1", std::nullopt},
        {"https://[::1]x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = PushServiceAddress::parse(c.url);
        // Must be an ASSERT: past it both optionals are set or both empty, so c.expected can be
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->host, c.expected->host);
            EXPECT_EQ(parsed->port, c.expected->port);
            EXPECT_EQ(parsed->authority, c.expected->authority);
            EXPECT_EQ(parsed->hostIsAddress, c.expected->hostIsAddress);
        }
    }
}

}  // namespace
}  // namespace corvane::relayd
