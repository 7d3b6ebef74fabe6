#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::curl {

// An absolute URL's parts, as libcurl's URL parser reads them.
struct UrlParts {
    std::string scheme;               // in lowercase
    std::string host;                 // a name or an address; an IPv6 address without brackets
    std::optional<std::string> port;  // none when the URL names none
    std::string path;                 // "/" when the URL names none
    bool hasUserInfo = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

// The parts of `text` by libcurl's URL parser: the parser that the transfers use when they
// send, so that every program splits a URL as its transfers would. Any scheme is read; none
// when `text` is not an absolute URL with a host.
std::optional<UrlParts> splitUrl(std::string_view text);

// True when `text` is an absolute URL by that parser. Any scheme passes; a transfer refuses
// the schemes it cannot use.
bool isAbsoluteUrl(std::string_view text);

}  // namespace corvane::curl
