/*
 * Checks an address with libcurl's own URL parser, without sending anything.
 */
#include "curl/UrlSyntax.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace corvane::curl {

bool isAbsoluteUrl(std::string_view text) {
    const std::string address(text);
    // c_str() would end at an embedded NUL, so the parser would judge only the text before it.
    if (address.find('\0') != std::string::npos) {
        return false;
    }
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) {
        return false;
    }
    return curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
           CURLUE_OK;
}

}  // namespace corvane::curl
