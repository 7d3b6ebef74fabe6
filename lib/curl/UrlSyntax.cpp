#include "curl/UrlSyntax.h"

#include <curl/curl.h>

#include <memory>

namespace corvane::curl {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The part's text; none when the URL has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string copy(text);
    curl_free(text);
    return copy;
}

// The parser's reading of `text`; none when it is not an absolute URL.
UrlHandle parse(std::string_view text) {
    const std::string address(text);
    if (address.find('\0') != std::string::npos) {
        return {nullptr, &curl_url_cleanup};
    }
    UrlHandle url(curl_url(), &curl_url_cleanup);
    if (url && curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                   CURLUE_OK) {
        url.reset();
    }
    return url;
}

}  // namespace

std::optional<UrlParts> splitUrl(std::string_view text) {
    const UrlHandle url = parse(text);
    if (!url) {
        return std::nullopt;
    }
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host) {
        return std::nullopt;
    }
    // An IPv6 literal comes bracketed; resolvers and certificate checks want it bare.
    if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
        *host = host->substr(1, host->size() - 2);
    }
    return UrlParts{.scheme = std::move(*scheme),
                    .host = std::move(*host),
                    .port = part(url.get(), CURLUPART_PORT),
                    .path = part(url.get(), CURLUPART_PATH).value_or("/"),
                    .hasUserInfo = part(url.get(), CURLUPART_USER).has_value() ||
                                   part(url.get(), CURLUPART_PASSWORD).has_value(),
                    .hasQuery = part(url.get(), CURLUPART_QUERY).has_value(),
                    .hasFragment = part(url.get(), CURLUPART_FRAGMENT).has_value()};
}

bool isAbsoluteUrl(std::string_view text) {
    return parse(text) != nullptr;
}

}  // namespace corvane::curl
