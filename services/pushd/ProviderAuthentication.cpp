/*
 * Decides whether one provider request may go on, from its authorization header, the token its
 * connection already holds, the trusted keys and the time. A repeat of the held token only has its
 * age checked, while a new one is read, matched to a key, verified and checked for its issue time.
 * Nothing is stored here: a newly accepted token goes back to the caller, whose next call must
 * pass it as current.
 */
#include "pushd/ProviderAuthentication.h"

#include "providerapi/ProviderToken.h"
#include "pushd/UnixTime.h"

namespace corvane::pushd {

namespace {

constexpr std::string_view kBearer = "bearer ";

AuthenticationResult refuse(int status, std::string reason) {
    return AuthenticationResult{status, std::move(reason), std::nullopt, {}};
}

// Only for an issue time already accepted, which the clock holds.
bool hasExpired(std::int64_t issuedAt, Clock::time_point now) {
    // A token exactly 3600 seconds old still passes; a later one has expired.
    const auto issued = systemTimeFromUnixSeconds(issuedAt);
    return !issued || now - *issued > kProviderTokenLifetime;
}

bool startsWithBearer(std::string_view value) {
    if (value.size() < kBearer.size()) {
        return false;
    }
    for (std::size_t index = 0; index < kBearer.size(); ++index) {
        const char c = value[index];
        // Only ASCII letters are folded, whatever the locale, so kBearer itself must stay in lower
        // case.
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kBearer[index]) {
            return false;
        }
    }
    return true;
}

}  // namespace

AuthenticationResult authenticate(const std::optional<std::string_view>& authorization,
                                  const std::optional<ConnectionToken>& current,
                                  const TrustedKeys& keys, Clock::time_point now) {
    // HTTP/2 forbids a value ending in a space, so "bearer" alone is how an empty token comes.
    if (!authorization || authorization->empty() ||
        (authorization->size() + 1 == kBearer.size() &&
         startsWithBearer(std::string(*authorization) + " "))) {
        return refuse(403, "MissingProviderToken");
    }
    if (!startsWithBearer(*authorization)) {
        return refuse(403, "InvalidProviderToken");
    }
    const auto token = authorization->substr(kBearer.size());
    if (token.empty()) {
        return refuse(403, "MissingProviderToken");
    }

    // This saves the signature check on each request, but age still counts, since a token can
    // expire while its connection stays open.
    if (current && current->token == token) {
        if (hasExpired(current->issuedAt, now)) {
            return refuse(403, "ExpiredProviderToken");
        }
        return AuthenticationResult{200, {}, std::nullopt, current->keyId};
    }

    const auto claims = providerapi::readProviderToken(token);
    if (!claims) {
        return refuse(403, "InvalidProviderToken");
    }
    // An unknown key, another team and a bad signature share one reason, so the answer does not
    // tell them apart.
    const auto* trusted = keys.find(claims->keyId);
    if (trusted == nullptr || trusted->teamId != claims->teamId ||
        !providerapi::verifyProviderToken(token, trusted->key)) {
        return refuse(403, "InvalidProviderToken");
    }
    // Before 1970, past the clock's range, or in the future: no token could have been issued
    // then.
    const auto issued = systemTimeFromUnixSeconds(claims->issuedAt);
    if (claims->issuedAt < 0 || !issued || *issued > now + kAllowedClockSkew) {
        return refuse(403, "InvalidProviderToken");
    }
    if (hasExpired(claims->issuedAt, now)) {
        return refuse(403, "ExpiredProviderToken");
    }
    // This comes last, so a bad token gets its 403 even inside the interval. With a token accepted
    // at 12:00, another is refused at 12:19 and accepted at 12:20.
    if (current && now - current->acceptedAt < kMinimumTokenUpdateInterval) {
        return refuse(429, "TooManyProviderTokenUpdates");
    }
    return AuthenticationResult{
        200,
        {},
        ConnectionToken{std::string(token), claims->keyId, claims->issuedAt, now},
        claims->keyId};
}

}  // namespace corvane::pushd
