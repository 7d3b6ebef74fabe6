#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvane::providerapi {

// The "reason" of an answer body of the provider API ({"reason":"BadDeviceToken"}); empty when
// the body is not such an object.
std::string providerReasonOf(const std::string& body);

// A refusal the real service gives: its status and the reason in its body.
struct ProviderRefusal {
    int status;
    std::string_view reason;
};

// Every status and reason pair the real service answers with, by status. pushd's own additions
// (BadPayload, HeadersTooLarge) are not among them.
std::span<const ProviderRefusal> realServiceRefusals();

// Whether the real service answers with `status` and `reason` together.
bool isRealServiceRefusal(int status, std::string_view reason);

}  // namespace corvane::providerapi
