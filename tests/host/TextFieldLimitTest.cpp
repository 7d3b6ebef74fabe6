// The most text a text field takes, counted in bytes of UTF-8, and the words of its refusal.
#include "phone/TextFieldLimit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "phone/HostMessages.h"

namespace corvane {
namespace {

// Builds texts of an exact byte size, since `piece` may be longer than one byte: "\xC3\xA9" taken
// 2048 times gives 4096 bytes.
std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

TEST(TextFieldLimitTest, TextUpToTheLimitIsTakenAndLongerTextIsRefusedSayingWhy) {
    struct LimitCase {
        std::string text;
        std::optional<std::string> refusal;
    };
    // No value means the text is taken. The limit itself still passes, both as 4096 one-byte
    // letters and as 2048 two-byte ones.
    const std::vector<LimitCase> cases = {
        {"", std::nullopt},
        {repeated("a", 4096), std::nullopt},
        {repeated("\xC3\xA9", 2048), std::nullopt},
        {repeated("a", 4097),
         "Not sent: a text field holds at most 4096 bytes of text, and this one has 4097."},
        // Bytes, not characters: 2049 two-byte characters are over.
        {repeated("\xC3\xA9", 2049),
         "Not sent: a text field holds at most 4096 bytes of text, and this one has 4098."},
    };
    for (const LimitCase& c : cases) {
        // The size is printed on failure, as a text of 4096 letters would say little.
        EXPECT_EQ(textUpdateRefusal(TextTyped{"0", c.text}), c.refusal) << c.text.size();
    }
}

TEST(TextFieldLimitTest, TheRefusalCarriesTheAppsTextWhenThereIsOne) {
    // The whole string is compared, so the order of the keys counts too.
    EXPECT_EQ(toText(TextRefusedMessage{.nodeId = "a/b", .reason = "why", .appText = "kept"}),
              R"({"id":"a/b","message":"why","text":"kept","type":"refused"})");
    // Without an appText the "text" key is left out, not sent empty.
    EXPECT_EQ(toText(TextRefusedMessage{.nodeId = "a/b", .reason = "why"}),
              R"({"id":"a/b","message":"why","type":"refused"})");
}

}  // namespace
}  // namespace corvane
