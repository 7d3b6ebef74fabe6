#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvane::curl {

// The HTTP answer of a finished transfer.
struct Response {
    int statusCode = 0;
    std::string effectiveUrl;  // where the last request of a redirect chain went
    // The fields of the final answer only, in the order they came.
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string body;
};

}  // namespace corvane::curl
