#pragma once

#include <cstdint>

#include "devicechannel/ServiceMessages.h"
#include "pushd/ProviderExchange.h"

namespace corvane::pushd {

// A push the provider API refused, as pushd tells the device whose token it was aimed at: the
// answer, and the request's headers and body as the provider sent them. The device channel's
// message itself, so that nothing is copied field by field on the way out.
using Refusal = devicechannel::RefusedMessage;

// The refusal of `request`, answered with `response` at `refusedAtMs`.
Refusal refusalOf(const ProviderRequest& request, const ProviderResponse& response,
                  std::int64_t refusedAtMs);

}  // namespace corvane::pushd
