/*
 * Checks how listen address text is parsed and written back, how ports are read, and what the
 * loopback default gives. The table runs parseListenAddress with one of two sets of accepted forms
 * and compares the result's text(), so a row covers parsing and normalised output together.
 */
#include "net/ListenAddress.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

constexpr ListenAddressForms kStrict{};
// With both forms on, "::1:80" is split at its last colon into ::1 and port 80; kStrict refuses
// the same text.
constexpr ListenAddressForms kLenient{.localhost = true, .unbracketedIpv6 = true};

TEST(ListenAddress, ParsesTheFormsEachProgramAccepts) {
    const struct {
        std::string_view text;
        ListenAddressForms forms;
        std::optional<std::string> parsed;  // as text(); none when refused
    } cases[] = {
        {"127.0.0.1:2197", kStrict, "127.0.0.1:2197"},
        {"0.0.0.0:0", kStrict, "0.0.0.0:0"},
        {"[::1]:8443", kStrict, "[::1]:8443"},
        {"[::0001]:80", kStrict, "[::1]:80"},
        {"[1.2.3.4]:80", kStrict, "1.2.3.4:80"},
        {"localhost:80", kStrict, std::nullopt},
        {"localhost:80", kLenient, "127.0.0.1:80"},
        {"[localhost]:80", kLenient, std::nullopt},
        {"::1:80", kStrict, std::nullopt},
        {"::1:80", kLenient, "[::1]:80"},
        {"127.0.0.1:65535", kStrict, "127.0.0.1:65535"},
        {"127.0.0.1:65536", kLenient, std::nullopt},
        {"127.0.0.1:+80", kLenient, std::nullopt},
        {"127.0.0.1:", kLenient, std::nullopt},
        {"127.0.0.1", kLenient, std::nullopt},
        {":80", kLenient, std::nullopt},
        {"[]:80", kLenient, std::nullopt},
        {"example.com:80", kLenient, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto address = parseListenAddress(c.text, c.forms);
        EXPECT_EQ(address ? std::optional(address->text()) : std::nullopt, c.parsed) << c.text;
    }
}

TEST(ListenAddress, PortsAreDecimalDigitsUpTo65535) {
    EXPECT_EQ(parsePort("0"), 0);
    // A leading zero is dropped and does not make the number octal.
    EXPECT_EQ(parsePort("08080"), 8080);
    EXPECT_EQ(parsePort("65535"), 65535);
    for (const auto* text : {"", "65536", "-1", "80 ", "0x50", "eighty"}) {
        EXPECT_EQ(parsePort(text), std::nullopt) << text;
    }
}

TEST(ListenAddress, LoopbackIsTheEndpointProgramsListenOnByDefault) {
    const auto endpoint = ListenAddress::loopback(2198).endpoint();
    EXPECT_TRUE(endpoint.address().is_loopback());
    EXPECT_EQ(endpoint.port(), 2198);
}

}  // namespace
}  // namespace corvane::net
