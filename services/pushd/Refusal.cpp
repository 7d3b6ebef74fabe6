#include "pushd/Refusal.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "pushd/ProviderRequestHandler.h"

namespace corvane::pushd {

namespace {

// What a refusal shows of a header at most: well over any valid value (a collapse id's 64
// bytes), and small enough that every refusal fits a device-channel message.
constexpr std::size_t kMaxHeaderValueSize = 256;

std::string headerValue(const ProviderRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) {
            return value.substr(0, kMaxHeaderValueSize);
        }
    }
    return {};
}

}  // namespace

Refusal refusalOf(const ProviderRequest& request, const ProviderResponse& response,
                  std::int64_t refusedAtMs, bool unauthenticated) {
    Refusal refusal{{.apnsId = response.apnsId,
                     .status = response.status,
                     .reason = response.reason,
                     .refusedAtMs = refusedAtMs,
                     .pushType = headerValue(request, "apns-push-type"),
                     .priority = headerValue(request, "apns-priority"),
                     .collapseId = headerValue(request, "apns-collapse-id"),
                     .expiration = headerValue(request, "apns-expiration"),
                     .payload = {},
                     .payloadSize = static_cast<std::int64_t>(request.bodySize)},
                    unauthenticated};
    // A body that is whole, small and an object goes along as is, so that the device can show
    // what was refused; any other is only counted.
    if (request.bodySize == request.body.size() && request.body.size() <= kMaxVoipPayloadSize) {
        const auto document = nlohmann::json::parse(request.body, nullptr, false);
        if (!document.is_discarded() && document.is_object()) {
            refusal.payload = request.body;
        }
    }
    return refusal;
}

}  // namespace corvane::pushd
