/*
 * Checks which inline scripts and styles of a page are hashed, then that the gate puts those
 * hashes in the page's Content-Security-Policy. The first test gives inlineSourcesOf one small
 * page at a time and compares its two lists. The second sends a request through WebShellGate and
 * compares the whole header, using the same hash constants, so both ends of the path are held to
 * the same values.
 */
#include "web/WebShellInlineSources.h"

#include <gtest/gtest.h>

#include <boost/beast/http/string_body.hpp>
#include <string>
#include <vector>

#include "web/WebShellGate.h"

namespace corvane::test {
namespace {

// SHA-256 of the texts, base64, as a policy names them.
constexpr const char* kAbc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
constexpr const char* kEmpty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
constexpr const char* kRule = "'sha256-fJgEClQWV1hGkK4qHMO0KotTsVnMYMXTq7/suurGyUo='";  // body{}

TEST(WebShellInlineSources, OnlyTheElementsTheBrowserRunsOrAppliesAreHashed) {
    // The hash depends on the text, not on the kind of element. In the row with both, "body{}"
    // stands in a script and "abc" in a style, so kRule is expected among the scripts and kAbc
    // among the styles.
    const struct {
        const char* name;
        const char* contentType;
        const char* page;
        std::vector<std::string> scripts;
        std::vector<std::string> styles;
    } cases[] = {
        {"module script",
         "text/html; charset=utf-8",
         R"(<script type="module">abc</script>)",
         {kAbc},
         {}},
        {"classic script", "text/html", "<p><script>abc</script></p>", {kAbc}, {}},
        {"empty script", "text/html", "<script></script>", {kEmpty}, {}},
        {"script from a file",
         "text/html",
         R"(<script type="module" src="/app.js"></script>)",
         {},
         {}},
        {"data block",
         "text/html",
         R"(<script type="application/json" id="m">abc</script>)",
         {},
         {}},
        {"style sheet", "text/html", "<style>body{}</style>", {}, {kRule}},
        {"both, in page order",
         "text/html",
         R"(<style>abc</style><script type="module">body{}</script><script>abc</script>)",
         {kRule, kAbc},
         {kAbc}},
        {"another element whose name begins alike",
         "text/html",
         "<scripted>abc</scripted>",
         {},
         {}},
        {"unclosed script", "text/html", "<script>abc", {}, {}},
        {"not a page", "text/javascript", "x('<script>abc</script>')", {}, {}},
    };
    for (const auto& test : cases) {
        const WebAsset asset{"/index.html", test.contentType, test.page};
        // The asset is passed as a span of one element.
        const WebShellInlineSources sources = inlineSourcesOf({&asset, 1});
        EXPECT_EQ(sources.scripts, test.scripts) << test.name;
        EXPECT_EQ(sources.styles, test.styles) << test.name;
    }
}

TEST(WebShellInlineSources, ThePolicyAllowsThePagesOwnInlineScriptAndStyleAndNothingElse) {
    const WebAsset page{"/index.html", "text/html; charset=utf-8",
                        R"(<style>body{}</style><script type="module">abc</script>)"};
    auto secret = WebShellSecret::generate();
    ASSERT_TRUE(secret);
    // Taken before the secret is moved into the gate, because the request below needs the text
    // too.
    const std::string secretText = secret->text();
    const WebShellGate gate(8080, std::move(*secret), {&page, 1});
    WebShellRequest request{boost::beast::http::verb::get, "/?secret=" + secretText, 11};
    // The Host has to name the port that the gate was built with.
    request.set(boost::beast::http::field::host, "127.0.0.1:8080");
    const WebShellResponse response = gate.respond(request);
    ASSERT_EQ(response.result(), boost::beast::http::status::ok);
    // The whole header is compared, so an extra source anywhere in the policy fails the test.
    EXPECT_EQ(response["Content-Security-Policy"],
              std::string("default-src 'self'; connect-src 'self' ws://127.0.0.1:8080 "
                          "ws://localhost:8080; frame-ancestors 'none'; script-src 'self' ") +
                  kAbc + "; style-src 'self' " + kRule);
}

}  // namespace
}  // namespace corvane::test
