#pragma once

#include <string_view>

namespace corvane::pushd {

// The real service's two environments. A provider connection belongs to the one of the address
// it came in on; a device token to the one it was issued in.
enum class Environment { development, production };

// The name device token records, failure rules and the testing API use.
constexpr std::string_view environmentName(Environment environment) {
    return environment == Environment::production ? "production" : "development";
}

}  // namespace corvane::pushd
