#include "relayd/PendingRequest.h"

#include <utility>

namespace corvane::relayd {

void complete(PendingRequest& pending, ProviderResponse response) noexcept {
    if (!pending.completion) {
        return;
    }
    const auto completion = std::move(pending.completion);
    pending.completion = nullptr;
    try {
        completion(std::move(response));
    } catch (...) {
        // The forwarder answers its own failures; nothing more can be done for this request.
    }
}

ProviderResponse failed(TransportError error, std::string detail) {
    ProviderResponse response;
    response.failure = error;
    response.failureDetail = std::move(detail);
    return response;
}

}  // namespace corvane::relayd
