// The platform's HTTP values: URL formation, request header fields, the JSON writer and UTF-8
// decoding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/JSONSerialization.h"
#include "platform/URL.h"
#include "platform/URLRequest.h"
#include "platform/UTF8.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Copies by length, so a NUL inside the text is kept and empty text gives empty Data.
Data bytes(std::string_view text) {
    return Data(text.begin(), text.end());
}

TEST(URL, FormsFromAbsoluteAddressesOnly) {
    for (const std::string text : {"https://localhost:8443/push/send", "http://127.0.0.1/",
                                   "https://[::1]:8443/push/send", "https://relay.example/a?b=c"}) {
        // Reading the address back must give the same characters, so parsing may not normalise it.
        const auto url = URL::withString(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->absoluteString(), text);
    }
    for (const std::string& text : std::vector<std::string>{
             "", "/push/send", "relay.example/push/send", "https://relay example.com/",
             "https://localhost:99999/", "https://[::1/", std::string("https://a\0b/", 12)}) {
        EXPECT_FALSE(URL::withString(text)) << text;
    }
}

TEST(URLRequest, EachHeaderFieldHoldsOneValue) {
    URLRequest request(*URL::withString("https://localhost/"));
    request.addValue("text/plain", "Content-Type");
    request.addValue("Corvane", "User-Agent");
    // The same field in another case: the new value replaces the old one, while the name keeps the
    // spelling first used.
    request.addValue("application/json", "content-type");

    EXPECT_THAT(request.allHTTPHeaderFields(), ElementsAre(Pair("Content-Type", "application/json"),
                                                           Pair("User-Agent", "Corvane")));
    EXPECT_EQ(request.value("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(request.value("Accept"), std::nullopt);
    EXPECT_EQ(request.httpMethod(), "GET");
    EXPECT_EQ(request.cachePolicy(), URLRequest::CachePolicy::useProtocolCachePolicy);
    EXPECT_EQ(request.timeoutInterval(), 60.0);
}

TEST(JSONSerialization, WritesCompactUTF8InInsertionOrder) {
    JSONObject object = JSONObject::object();
    object["title"] = "say \"hi\"\n";
    object["subTitle"] = "Köln \\";
    object["deviceToken"] = "No Token";
    const auto data = JSONSerialization::data(object);
    ASSERT_TRUE(data);
    // In the raw literal \n is a backslash and an n, the escaped form of the newline, while "ö"
    // stays as UTF-8. deviceToken comes last, where sorted keys would put it first.
    EXPECT_EQ(std::string(data->begin(), data->end()),
              R"({"title":"say \"hi\"\n","subTitle":"Köln \\","deviceToken":"No Token"})");
}

TEST(JSONSerialization, FailsWithAnErrorInsteadOfWritingBadText) {
    JSONObject notUTF8 = JSONObject::object();
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
    notUTF8["title"] = "\xc3\x28";
    for (const JSONObject& object : {notUTF8, JSONObject("a bare string")}) {
        // Declared anew for each value, so an error left by the first call can't pass for one from
        // the second.
        std::optional<NSError> error;
        EXPECT_EQ(JSONSerialization::data(object, JSONSerialization::WritingOptions::none, &error),
                  std::nullopt);
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->localizedDescription.empty());
    }
    EXPECT_EQ(JSONSerialization::data(notUTF8), std::nullopt) << "without a place for the error";
}

TEST(UTF8, DecodesWellFormedTextOnly) {
    // The last three sit on edges: 0x7F is the largest one-byte code, EF BF BF is U+FFFF, the end
    // of the three-byte range, and F4 8F BF BF is U+10FFFF. Empty input decodes to an empty
    // string, not to nullopt.
    for (const std::string text :
         {"", "plain", "Grüße", "東京", "🚀", "\x7f", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"}) {
        EXPECT_EQ(decodeUTF8(bytes(text)), text);
    }
    const std::vector<std::string> malformed = {
        "\x80",              // a continuation byte alone
        "\xc0\x80",          // an overlong NUL
        "\xe0\x80\xaf",      // an overlong three-byte form
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xe2\x82",          // cut short
        "\xf5\x80\x80\x80",  // no such lead byte
        "ok \xff",
    };
    for (const std::string& text : malformed) {
        // One bad byte rejects the whole text: "ok \xff" gives nullopt, not "ok ".
        EXPECT_EQ(decodeUTF8(bytes(text)), std::nullopt);
    }
}

}  // namespace
}  // namespace corvane
