#pragma once

#include <cstddef>

namespace corvane {

// Bounds that keep one misbehaving browser tab from growing the host's memory without end.
struct WebShellLimits {
    // A larger incoming message closes that client with "message too big" (close code 1009).
    std::size_t maxMessageBytes = 64 * 1024;
    // A client whose unsent messages exceed either bound is disconnected: it is not reading.
    // While a quarter of either waits, the client's next message is left unread, so that a
    // client that sends faster than its answers go out is slowed rather than disconnected.
    std::size_t maxQueuedMessages = 256;
    std::size_t maxQueuedBytes = 4 * 1024 * 1024;
};

}  // namespace corvane
