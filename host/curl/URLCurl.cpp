// The platform's URL formation, with libcurl's URL parser: the same parser that the client
// uses when it sends, so that a URL that forms is one the client can send to.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/URL.h"

namespace corvane {

std::optional<URL> URL::withString(std::string_view text) {
    std::string address(text);
    if (address.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) {
        return std::nullopt;
    }
    // Any scheme forms a URL, as on the platform; the client refuses the ones it cannot send.
    if (curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    return URL(std::move(address));
}

}  // namespace corvane
