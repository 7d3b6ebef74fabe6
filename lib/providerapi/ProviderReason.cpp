/*
 * Reads the reason out of an answer's body and holds the table of status and reason pairs that
 * count as the real service's refusals. The table is handed out whole as a view or searched for
 * one pair. Reading and searching are independent: a reason taken from a body may be one the table
 * does not have.
 */
#include "providerapi/ProviderReason.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace corvane::providerapi {

namespace {

// The array's size follows from its entries. It lives as long as the program, so the span from
// realServiceRefusals() stays valid.
constexpr std::array kRealServiceRefusals = {
    ProviderRefusal{400, "BadCollapseId"},
    ProviderRefusal{400, "BadDeviceToken"},
    ProviderRefusal{400, "BadExpirationDate"},
    ProviderRefusal{400, "BadMessageId"},
    ProviderRefusal{400, "BadPriority"},
    ProviderRefusal{400, "BadTopic"},
    ProviderRefusal{400, "DeviceTokenNotForTopic"},
    ProviderRefusal{400, "DuplicateHeaders"},
    ProviderRefusal{400, "IdleTimeout"},
    ProviderRefusal{400, "InvalidPushType"},
    ProviderRefusal{400, "MissingDeviceToken"},
    ProviderRefusal{400, "MissingTopic"},
    ProviderRefusal{400, "PayloadEmpty"},
    ProviderRefusal{400, "TopicDisallowed"},
    ProviderRefusal{403, "BadCertificate"},
    ProviderRefusal{403, "BadCertificateEnvironment"},
    ProviderRefusal{403, "ExpiredProviderToken"},
    ProviderRefusal{403, "Forbidden"},
    ProviderRefusal{403, "InvalidProviderToken"},
    ProviderRefusal{403, "MissingProviderToken"},
    ProviderRefusal{403, "UnrelatedKeyIdInToken"},
    ProviderRefusal{403, "BadEnvironmentKeyInToken"},
    ProviderRefusal{404, "BadPath"},
    ProviderRefusal{405, "MethodNotAllowed"},
    ProviderRefusal{410, "ExpiredToken"},
    ProviderRefusal{410, "Unregistered"},
    ProviderRefusal{413, "PayloadTooLarge"},
    ProviderRefusal{429, "TooManyProviderTokenUpdates"},
    ProviderRefusal{429, "TooManyRequests"},
    ProviderRefusal{500, "InternalServerError"},
    ProviderRefusal{503, "ServiceUnavailable"},
    ProviderRefusal{503, "Shutdown"},
};

}  // namespace

std::string providerReasonOf(const std::string& body) {
    // With exceptions off, malformed text gives a discarded value, which is not an object, and so
    // ends in the empty result like a missing or non-string reason.
    const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (answer.is_object()) {
        if (const auto reason = answer.find("reason");
            reason != answer.end() && reason->is_string()) {
            return reason->get<std::string>();
        }
    }
    return {};
}

std::span<const ProviderRefusal> realServiceRefusals() {
    return kRealServiceRefusals;
}

// Both have to match in the same entry: 400 with "BadTopic" is found, 403 with "BadTopic" is not.
bool isRealServiceRefusal(int status, std::string_view reason) {
    return std::any_of(kRealServiceRefusals.begin(), kRealServiceRefusals.end(),
                       [&](const ProviderRefusal& refusal) {
                           return refusal.status == status && refusal.reason == reason;
                       });
}

}  // namespace corvane::providerapi
