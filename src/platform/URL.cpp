// URL formation is a pure function with nothing to install or swap, so it is no service of the
// host: the platform links libcurl's URL parser (lib/curl) itself, the parser that the host's
// client sends with.
#include "platform/URL.h"

#include "curl/UrlSyntax.h"

namespace corvane {

std::optional<URL> URL::withString(std::string_view text) {
    if (!curl::isAbsoluteUrl(text)) {
        return std::nullopt;
    }
    return URL(std::string(text));
}

}  // namespace corvane
