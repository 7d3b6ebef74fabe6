#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace corvane {

// Names one browser connection (one tab) for the life of a server; never reused.
using WebClientId = std::uint64_t;

// What the host hears from the browser. Each is called on a connection's strand, which with one
// thread running the io_context is simply that thread. Any of them may be left empty, so that
// designated initializers name only the ones a caller needs.
struct WebShellHandlers {
    std::function<void(WebClientId)> onConnect{};
    // `text` is one whole text message; it is valid only during the call.
    std::function<void(WebClientId, std::string_view text)> onMessage{};
    // Called once for every client that was announced by onConnect, unless the server was
    // stopped first.
    std::function<void(WebClientId)> onDisconnect{};
};

}  // namespace corvane
