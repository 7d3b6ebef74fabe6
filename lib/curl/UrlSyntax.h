#pragma once

#include <string_view>

namespace corvane::curl {

// True when `text` is an absolute URL by libcurl's URL parser: the parser that the transfers
// use when they send, so that an address that passes is one they can send to. Any scheme
// passes; a transfer refuses the schemes it cannot use.
bool isAbsoluteUrl(std::string_view text);

}  // namespace corvane::curl
