#pragma once

#include <cstdint>

#include "devicechannel/ServiceMessages.h"
#include "pushd/ProviderExchange.h"

namespace corvane::pushd {

// A push the provider API refused, as pushd tells the device whose token it was aimed at: the
// answer, and the request's headers and body as the provider sent them. The device channel's
// message itself, so that nothing is copied field by field on the way out, and who could have
// caused it.
struct Refusal : devicechannel::RefusedMessage {
    // The request showed no provider token valid now (none, an invalid or expired one, or it
    // was refused before its token was read): anyone who knows the device token can cause it,
    // so the device hears of such refusals at a bounded rate, counted (RefusalPacer).
    bool unauthenticated = false;
};

// The refusal of `request`, answered with `response` at `refusedAtMs`; `unauthenticated` as
// above.
Refusal refusalOf(const ProviderRequest& request, const ProviderResponse& response,
                  std::int64_t refusedAtMs, bool unauthenticated);

}  // namespace corvane::pushd
