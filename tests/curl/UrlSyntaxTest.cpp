#include "curl/UrlSyntax.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::curl {
namespace {

TEST(UrlSyntax, SplitsAUrlIntoItsParts) {
    const struct {
        std::string url;
        std::optional<UrlParts> parts;
    } cases[] = {
        {"wss://localhost:2198/device", UrlParts{"wss", "localhost", "2198", "/device"}},
        {"https://api.push.apple.com", UrlParts{"https", "api.push.apple.com", {}, "/"}},
        {"https://127.0.0.1:2197/", UrlParts{"https", "127.0.0.1", "2197", "/"}},
        {"https://[::1]:2197", UrlParts{"https", "::1", "2197", "/"}},
        {"wss://[::1]/device", UrlParts{"wss", "::1", {}, "/device"}},
        {"HTTPS://Example.com/a/b", UrlParts{"https", "Example.com", {}, "/a/b"}},
        {"https://user:secret@host/", UrlParts{"https", "host", {}, "/", true, false, false}},
        {"https://host/?q=1", UrlParts{"https", "host", {}, "/", false, true, false}},
        {"https://host/#top", UrlParts{"https", "host", {}, "/", false, false, true}},
        {"https://", std::nullopt},
        {"https://localhost:65536", std::nullopt},
        {"https://[::1", std::nullopt},
        {"https://[::1]x", std::nullopt},
        {"https://a b", std::nullopt},
        {"localhost:2197", std::nullopt},
        {"/device", std::nullopt},
        {std::string("https://host\0.evil", 17), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parts = splitUrl(c.url);
        ASSERT_EQ(parts.has_value(), c.parts.has_value());
        if (parts) {
            EXPECT_EQ(parts->scheme, c.parts->scheme);
            EXPECT_EQ(parts->host, c.parts->host);
            EXPECT_EQ(parts->port, c.parts->port);
            EXPECT_EQ(parts->path, c.parts->path);
            EXPECT_EQ(parts->hasUserInfo, c.parts->hasUserInfo);
            EXPECT_EQ(parts->hasQuery, c.parts->hasQuery);
            EXPECT_EQ(parts->hasFragment, c.parts->hasFragment);
        }
    }
}

TEST(UrlSyntax, AbsoluteUrlsNeedNoHost) {
    const struct {
        std::string url;
        bool absolute;
    } cases[] = {
        {"https://localhost:8443/push/send", true},
        {"file:///tmp/x", true},
        {"//localhost/x", false},
        {"push/send", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAbsoluteUrl(c.url), c.absolute) << c.url;
    }
}

}  // namespace
}  // namespace corvane::curl
