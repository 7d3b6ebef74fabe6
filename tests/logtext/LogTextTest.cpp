#include "logtext/LogText.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::logtext {
namespace {

TEST(LogText, EscapesEveryByteThatIsNotPrintableAscii) {
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"bearer eyJhbGciOi.x-y_z", "bearer eyJhbGciOi.x-y_z"},
        {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        // UTF-8 and C1 controls alike: every byte from 0x80 up is shown as its value.
        {"caf\xc3\xa9 \xc2\x9b", "caf\\xc3\\xa9 \\xc2\\x9b"},
        // A backslash doubles, so that "\x0a" in the text cannot pass for an escaped line feed.
        {"\\x0a", "\\\\x0a"},
        {"", "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.text), c.logged) << c.logged;
    }
}

TEST(LogText, ShowsAtMostTheLimitAndCountsTheRest) {
    EXPECT_EQ(escaped("abcdefgh", 3), "abc...(5 more bytes)");
    EXPECT_EQ(escaped("abc", 3), "abc");
    // The limit counts the text's bytes, not the escaped ones.
    EXPECT_EQ(escaped("\n\n\n\n", 2), "\\x0a\\x0a...(2 more bytes)");
    EXPECT_EQ(escaped(std::string(1000, 'a')).size(), kDefaultShownBytes + 19);
}

}  // namespace
}  // namespace corvane::logtext
