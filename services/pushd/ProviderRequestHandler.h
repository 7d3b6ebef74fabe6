#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pushd/DeviceRegistry.h"
#include "pushd/Environment.h"
#include "pushd/Notification.h"
#include "pushd/ProviderAuthentication.h"
#include "pushd/ProviderExchange.h"
#include "pushd/TrustedKeys.h"

namespace corvane::pushd {

inline constexpr std::size_t kMaxPayloadSize = 4096;
// VoIP pushes may be larger, as on the real service.
inline constexpr std::size_t kMaxVoipPayloadSize = 5120;
inline constexpr std::size_t kMaxCollapseIdSize = 64;

// What the provider connection knows when a request ends.
struct ProviderRequestContext {
    const TrustedKeys& keys;
    const DeviceRegistry& devices;
    const std::optional<ConnectionToken>& connectionToken;
    Clock::time_point now;
    std::string_view freshApnsId;  // the answer's id when the request brings no valid one
    // The environment of the address the connection came in on; a token issued in the other
    // one is unknown here.
    Environment environment = Environment::development;
    // The payload of the connection's last accepted push: a backend sends one payload to many
    // devices, and the same text again is known to be a push payload without a parse.
    std::string_view acceptedPayload = {};
};

// The answer and what follows from it; the caller carries out the effects.
struct ProviderOutcome {
    ProviderResponse response;
    // The connection's token from now on, when the request brought a new valid one.
    std::optional<ConnectionToken> acceptedToken;
    // True once the request's provider token was valid: the connection may open more streams.
    bool authenticated = false;
    // True when the request was refused for its provider token (403 or 429).
    bool providerTokenRefused = false;
    // True when the request showed a provider token valid now, one refused as too soon after
    // the previous one (429) included: its sender holds a trusted key. Refusals of the others
    // are news that anyone who knows a device token can cause.
    bool validProviderToken = false;
    // Set when the push was accepted: deliver `notification` to `deviceToken`.
    std::optional<Notification> notification;
    std::string deviceToken;  // lowercase hex; empty when the path named none
    // The failure rule that acted on the push (its id), when one did; set by the session.
    std::optional<std::string> rule;
    // The accepted push is for a device pushd holds itself: it is delivered as it is accepted.
    bool virtualDevice = false;
};

// Whether `name` is a push type the provider API knows (`apns-push-type`).
bool isPushTypeName(std::string_view name);

// A topic's form: 1 to 255 letters, digits, '.', '-' and '_', as a bundle id is.
bool isTopicText(std::string_view topic);

// The provider API's request handling, free of sockets and clocks.
ProviderOutcome handleProviderRequest(const ProviderRequest& request,
                                      const ProviderRequestContext& context);

}  // namespace corvane::pushd
