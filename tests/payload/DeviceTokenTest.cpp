/*
 * Checks the two ways to make a DeviceToken, from hex text and from raw bytes, against the text it
 * prints and against each other.
 */
#include "payload/DeviceToken.h"

#include <gtest/gtest.h>

#include <array>

namespace corvane {
namespace {

TEST(DeviceToken, ParsesHexOfEitherCaseAndPrintsItLowercase) {
    // Two digits make one byte, so this is the longest text accepted; the last row adds one byte
    // more.
    const std::string longest(2 * DeviceToken::kMaxBytes, 'a');
    const struct {
        std::string text;
        std::optional<std::string> printed;
    } cases[] = {
        {"00ff", "00ff"},
        {"00FF", "00ff"},
        {"aBcDeF0123456789", "abcdef0123456789"},
        {longest, longest},
        {"", std::nullopt},
        {"abc", std::nullopt},           // odd: half a byte
        {"No Token", std::nullopt},      // what the app sends before it has one
        {"0g", std::nullopt},            // not hex
        {" 00ff", std::nullopt},         // no trimming
        {longest + "00", std::nullopt},  // over the bound
    };
    for (const auto& [text, printed] : cases) {
        const auto token = DeviceToken::parse(text);
        // A refused text becomes nullopt here, so one comparison covers both kinds of row.
        EXPECT_EQ(token ? std::optional(token->text()) : std::nullopt, printed) << text;
    }
}

TEST(DeviceToken, FromBytesIsWhatParsingItsTextGives) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
    const auto token = DeviceToken::fromBytes(bytes);
    EXPECT_EQ(token.text(), "000fa0ff");
    EXPECT_EQ(token.byteCount(), 4u);
    // Uppercase input still gives an equal token: equality does not depend on how the text was
    // written.
    EXPECT_EQ(DeviceToken::parse("000FA0FF"), token);
}

}  // namespace
}  // namespace corvane
