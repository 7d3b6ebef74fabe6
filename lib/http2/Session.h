#pragma once

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "expected/Expected.h"

namespace corvane::http2 {

struct SessionDeleter {
    void operator()(nghttp2_session* session) const noexcept { nghttp2_session_del(session); }
};
using SessionPointer = std::unique_ptr<nghttp2_session, SessionDeleter>;

// The callbacks a session is made with; one left empty is not registered.
struct Callbacks {
    nghttp2_on_begin_headers_callback beginHeaders = nullptr;
    nghttp2_on_header_callback header = nullptr;
    nghttp2_on_data_chunk_recv_callback dataChunk = nullptr;
    nghttp2_on_frame_recv_callback frameReceived = nullptr;
    nghttp2_on_frame_send_callback frameSent = nullptr;
    nghttp2_on_frame_not_send_callback frameNotSent = nullptr;
    nghttp2_on_stream_close_callback streamClosed = nullptr;
    nghttp2_on_invalid_header_callback2 invalidHeader = nullptr;
    nghttp2_error_callback2 error = nullptr;
};

struct ResetRateLimit {
    std::uint64_t burst = 0;
    std::uint64_t perSecond = 0;
};

// What differs from nghttp2's defaults; an empty one keeps the default.
struct SessionOptions {
    // How many RST_STREAM frames the peer may send before the session ends.
    std::optional<ResetRateLimit> streamResets;
    // Streams a client may open before the server's SETTINGS say how many.
    std::optional<std::uint32_t> peerMaxConcurrentStreams;
};

enum class Role { client, server };

// A session whose callbacks get `user` as their last argument. Fails with nghttp2's reason.
Expected<SessionPointer> makeSession(Role role, const Callbacks& callbacks, void* user,
                                     const SessionOptions& options = {});

// Hands bytes from the peer to the session. Fails with nghttp2's reason when the session
// cannot go on (a framing error, a callback's failure).
Expected<void> receive(nghttp2_session* session, std::span<const std::uint8_t> bytes);

// The bytes the session has queued for the peer: at least `atMost` when that many are waiting,
// and little more (the last frame is not split); empty when nothing waits. Fails with nghttp2's
// reason when the session cannot go on.
Expected<std::string> takeOutput(nghttp2_session* session,
                                 std::size_t atMost = static_cast<std::size_t>(-1));

}  // namespace corvane::http2
