#pragma once

#include <string_view>

namespace corvane {

// One file served by the web shell. The table of assets is compiled into the program (see
// cmake/EmbedAssets.cmake), so the views point at static storage that outlives every server.
struct WebAsset {
    std::string_view path;  // "/index.html": begins with a slash, no query
    std::string_view contentType;
    std::string_view bytes;
};

}  // namespace corvane
