/*
 * Drives nghttp2 purely in memory: makeSession configures a session, receive feeds it the peer's
 * bytes, during which the registered callbacks run, and takeOutput collects what is to go back. No
 * socket is touched here; moving the bytes is the caller's part. Input can make nghttp2 queue
 * frames of its own, such as a SETTINGS acknowledgement, so output may be waiting after receive as
 * well as after a submit.
 */
#include "http2/Session.h"

namespace corvane::http2 {

namespace {

// Converts to whichever Expected the calling function returns; nghttp2's text is copied into the
// Error.
Unexpected<Error> failure(int code) {
    return Unexpected{Error{nghttp2_strerror(code)}};
}

struct CallbacksDeleter {
    void operator()(nghttp2_session_callbacks* callbacks) const noexcept {
        nghttp2_session_callbacks_del(callbacks);
    }
};
struct OptionsDeleter {
    void operator()(nghttp2_option* options) const noexcept { nghttp2_option_del(options); }
};

}  // namespace

Expected<SessionPointer> makeSession(Role role, const Callbacks& callbacks, void* user,
                                     const SessionOptions& options) {
    nghttp2_session_callbacks* madeCallbacks = nullptr;
    if (const int made = nghttp2_session_callbacks_new(&madeCallbacks); made != 0) {
        return failure(made);
    }
    // Freed on every return, success included: nghttp2 copies the callbacks into the session and
    // reads the options only while creating it.
    const std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> registered(madeCallbacks);
    if (callbacks.beginHeaders != nullptr) {
        nghttp2_session_callbacks_set_on_begin_headers_callback(madeCallbacks,
                                                                callbacks.beginHeaders);
    }
    if (callbacks.header != nullptr) {
        nghttp2_session_callbacks_set_on_header_callback(madeCallbacks, callbacks.header);
    }
    if (callbacks.dataChunk != nullptr) {
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(madeCallbacks,
                                                                  callbacks.dataChunk);
    }
    if (callbacks.frameReceived != nullptr) {
        nghttp2_session_callbacks_set_on_frame_recv_callback(madeCallbacks,
                                                             callbacks.frameReceived);
    }
    if (callbacks.frameSent != nullptr) {
        nghttp2_session_callbacks_set_on_frame_send_callback(madeCallbacks, callbacks.frameSent);
    }
    if (callbacks.frameNotSent != nullptr) {
        nghttp2_session_callbacks_set_on_frame_not_send_callback(madeCallbacks,
                                                                 callbacks.frameNotSent);
    }
    if (callbacks.streamClosed != nullptr) {
        nghttp2_session_callbacks_set_on_stream_close_callback(madeCallbacks,
                                                               callbacks.streamClosed);
    }
    if (callbacks.invalidHeader != nullptr) {
        nghttp2_session_callbacks_set_on_invalid_header_callback2(madeCallbacks,
                                                                  callbacks.invalidHeader);
    }
    if (callbacks.error != nullptr) {
        nghttp2_session_callbacks_set_error_callback2(madeCallbacks, callbacks.error);
    }

    nghttp2_option* madeOptions = nullptr;
    if (const int made = nghttp2_option_new(&madeOptions); made != 0) {
        return failure(made);
    }
    const std::unique_ptr<nghttp2_option, OptionsDeleter> chosen(madeOptions);
    // A token bucket: with a burst of 100 and 10 per second, 100 resets at once empty it, and it
    // then regains 10 each second.
    if (options.streamResets) {
        nghttp2_option_set_stream_reset_rate_limit(madeOptions, options.streamResets->burst,
                                                   options.streamResets->perSecond);
    }
    if (options.peerMaxConcurrentStreams) {
        nghttp2_option_set_peer_max_concurrent_streams(madeOptions,
                                                       *options.peerMaxConcurrentStreams);
    }

    nghttp2_session* session = nullptr;
    // `user` is kept as a bare pointer and not owned, so it must stay valid for as long as
    // callbacks can run.
    const int created =
        role == Role::client
            ? nghttp2_session_client_new2(&session, madeCallbacks, user, madeOptions)
            : nghttp2_session_server_new2(&session, madeCallbacks, user, madeOptions);
    if (created != 0) {
        return failure(created);
    }
    return SessionPointer(session);
}

Expected<void> receive(nghttp2_session* session, std::span<const std::uint8_t> bytes) {
    const auto consumed = nghttp2_session_mem_recv(session, bytes.data(), bytes.size());
    // Only a negative result is a failure. The count is not passed on, so a callback must not
    // pause the session with NGHTTP2_ERR_PAUSE: the rest of `bytes` would go unread.
    if (consumed < 0) {
        return failure(static_cast<int>(consumed));
    }
    return {};
}

Expected<std::string> takeOutput(nghttp2_session* session, std::size_t atMost) {
    std::string output;
    // The limit is checked before a piece is fetched: with `atMost` 100 and pieces of 60 bytes,
    // two are taken and 120 bytes returned.
    while (output.size() < atMost) {
        const std::uint8_t* data = nullptr;
        const auto size = nghttp2_session_mem_send(session, &data);
        if (size < 0) {
            return failure(static_cast<int>(size));
        }
        if (size == 0) {
            break;
        }
        // Copied at once, since nghttp2's buffer is good only until the next send call.
        output.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    return output;
}

}  // namespace corvane::http2
