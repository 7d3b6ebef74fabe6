#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::pushd {

// One request on the provider API as the HTTP/2 layer received it.
struct ProviderRequest {
    std::string method;
    std::string path;
    // Every regular header in arrival order (names are lowercase in HTTP/2), repeats included.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body, kept up to just over the largest payload; `bodySize` counts every byte.
    std::string body;
    std::size_t bodySize = 0;
};

// The answer: 200 with an empty body, or the status with {"reason": ...}.
struct ProviderResponse {
    int status = 200;
    std::string apnsId;
    std::string reason;                     // empty on success
    std::optional<std::int64_t> timestamp;  // milliseconds; only with 410

    std::string body() const;
};

}  // namespace corvane::pushd
