#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "curl/Transfer.h"
#include "platform/URLSession.h"
#include "tls/TrustAnchors.h"

namespace corvane {

struct URLRequestTransferSettings {
    // Trusted on top of the system's store, such as the local CA of the simulated services.
    std::shared_ptr<const tls::TrustAnchors> trustAnchors;
    // Lowers every request's idle timeout to this, so that tests see time-outs quickly.
    std::optional<std::chrono::milliseconds> idleTimeoutCap;
};

// One URLRequest as a transfer of the client's loop; the completion handler gets the platform's
// values (the body, an HTTPURLResponse, an NSError). Every curl option of the simulated phone's
// client is set here.
std::unique_ptr<curl::Transfer> makeURLRequestTransfer(
    URLRequest request, URLSession::CompletionHandler completionHandler,
    URLRequestTransferSettings settings);

}  // namespace corvane
