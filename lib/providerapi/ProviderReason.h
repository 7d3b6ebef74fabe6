#pragma once

#include <string>

namespace corvane::providerapi {

// The "reason" of an answer body of the provider API ({"reason":"BadDeviceToken"}); empty when
// the body is not such an object.
std::string providerReasonOf(const std::string& body);

}  // namespace corvane::providerapi
