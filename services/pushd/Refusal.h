#pragma once

#include <cstdint>
#include <string>

#include "pushd/ProviderExchange.h"

namespace corvane::pushd {

// A push the provider API refused, as pushd tells the device whose token it was aimed at: the
// answer, and the request's headers and body as the provider sent them.
struct Refusal {
    std::string apnsId;
    int status = 400;
    std::string reason;
    std::int64_t refusedAtMs = 0;  // UNIX milliseconds
    // The headers' values; empty when the provider sent none.
    std::string pushType;
    std::string priority;
    std::string collapseId;
    std::string expiration;
    // The body when it is a JSON object small enough for any push; empty otherwise.
    std::string payload;
    std::int64_t payloadSize = 0;
};

// The refusal of `request`, answered with `response` at `refusedAtMs`.
Refusal refusalOf(const ProviderRequest& request, const ProviderResponse& response,
                  std::int64_t refusedAtMs);

}  // namespace corvane::pushd
