#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "relayd/PushTransport.h"
#include "relayd/TransportError.h"

namespace corvane::relayd {

// A request waiting for a stream, or on one: a push (POST /3/device/<token>) or the readiness
// probe (GET /).
struct PendingRequest {
    ProviderRequest request;
    bool probe = false;
    std::chrono::steady_clock::time_point deadline;
    PushTransport::Completion completion;
    // Times a connection handed it back unprocessed.
    std::size_t handedBack = 0;
};

// Calls a pending request's completion; nothing escapes, since it runs on the transport's thread.
void complete(PendingRequest& pending, ProviderResponse response) noexcept;
ProviderResponse failed(TransportError error, std::string detail = {});

}  // namespace corvane::relayd
