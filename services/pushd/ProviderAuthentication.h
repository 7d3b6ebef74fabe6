#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "pushd/TrustedKeys.h"

namespace corvane::pushd {

using Clock = std::chrono::system_clock;

// The provider token a connection authenticated with. The push service checks a token's
// signature once per connection and reuses the result until the provider sends another one.
struct ConnectionToken {
    std::string token;
    std::string keyId;          // the trusted key that signed it
    std::int64_t issuedAt = 0;  // UNIX seconds, from the token
    Clock::time_point acceptedAt;
};

struct AuthenticationResult {
    int status = 200;
    std::string reason;  // empty when accepted
    // The connection's token after this request; set when a new token was accepted.
    std::optional<ConnectionToken> accepted;
    // The key of the token in force when accepted.
    std::string keyId;
};

inline constexpr std::chrono::seconds kProviderTokenLifetime{3600};
inline constexpr std::chrono::seconds kMinimumTokenUpdateInterval{20 * 60};
// A token issued in the future is accepted within this clock skew.
inline constexpr std::chrono::seconds kAllowedClockSkew{60};

// Checks the authorization header value (or its absence) of one request on a connection whose
// current token is `current`. Pure: the caller applies `accepted`.
AuthenticationResult authenticate(const std::optional<std::string_view>& authorization,
                                  const std::optional<ConnectionToken>& current,
                                  const TrustedKeys& keys, Clock::time_point now);

}  // namespace corvane::pushd
