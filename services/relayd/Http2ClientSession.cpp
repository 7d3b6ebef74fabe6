#include "relayd/Http2ClientSession.h"

#include <exception>
#include <string_view>

#include "http2/Body.h"
#include "http2/Header.h"
#include "providerapi/ProviderReason.h"

namespace corvane::relayd {

namespace {

// The push service's answers are small JSON objects; anything bigger is not one of them.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
// The answers are small and many streams share the connection: a window that never holds
// the service back.
constexpr std::uint32_t kStreamWindow = 1024 * 1024;

Http2ClientSession* sessionOf(void* self) {
    return static_cast<Http2ClientSession*>(self);
}

}  // namespace

struct Http2ClientSession::Stream {
    PendingRequest pending;
    http2::Body payload;
    bool sent = false;     // its HEADERS went out
    bool notSent = false;  // nghttp2 could not send its HEADERS
    bool timedOut = false;
    bool tooLarge = false;
    unsigned status = 0;
    std::string apnsId;
    std::string body;
};

Expected<std::unique_ptr<Http2ClientSession>> Http2ClientSession::create(std::string authority) {
    std::unique_ptr<Http2ClientSession> session(new Http2ClientSession(std::move(authority)));
    if (auto started = session->start(); !started) {
        return Unexpected{started.error()};
    }
    return session;
}

Http2ClientSession::Http2ClientSession(std::string authority) : authority_(std::move(authority)) {}

Http2ClientSession::~Http2ClientSession() = default;

Expected<void> Http2ClientSession::start() {
    http2::Callbacks callbacks;
    callbacks.header = onHeader;
    callbacks.dataChunk = onDataChunk;
    callbacks.frameReceived = onFrameReceived;
    callbacks.frameSent = onFrameSent;
    callbacks.frameNotSent = onFrameNotSent;
    callbacks.streamClosed = onStreamClose;
    auto made = http2::makeSession(http2::Role::client, callbacks, this);
    if (!made) {
        return Unexpected{made.error()};
    }
    session_ = std::move(*made);
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
    };
    if (const int submitted = nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings,
                                                      std::size(settings));
        submitted != 0) {
        return Unexpected{Error{nghttp2_strerror(submitted)}};
    }
    return {};
}

Expected<void> Http2ClientSession::receive(std::span<const std::uint8_t> bytes) {
    return http2::receive(session_.get(), bytes);
}

Expected<std::string> Http2ClientSession::takeOutput(std::size_t atMost) {
    return http2::takeOutput(session_.get(), atMost);
}

bool Http2ClientSession::hasRoom() const {
    return phase_ == Phase::ready &&
           streams_.size() < nghttp2_session_get_remote_settings(
                                 session_.get(), NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

void Http2ClientSession::submit(PendingRequest pending) {
    using http2::header;
    auto stream = std::make_unique<Stream>();
    stream->pending = std::move(pending);
    const ProviderRequest& request = stream->pending.request;
    int32_t id = 0;
    if (stream->pending.probe) {
        const nghttp2_nv headers[] = {header(":method", "GET"), header(":scheme", "https"),
                                      header(":authority", authority_), header(":path", "/")};
        id = nghttp2_submit_request(session_.get(), nullptr, headers, std::size(headers), nullptr,
                                    stream.get());
    } else {
        const std::string path = "/3/device/" + request.deviceToken;
        const std::string authorization = "bearer " + request.providerToken;
        const std::string length = std::to_string(request.payload.size());
        const nghttp2_nv headers[] = {
            header(":method", "POST"),
            header(":scheme", "https"),
            header(":authority", authority_),
            header(":path", path),
            header("authorization", authorization),
            header("apns-topic", request.topic),
            header("apns-push-type", "alert"),
            header("apns-priority", "10"),
            header("content-type", "application/json"),
            header("content-length", length),
        };
        stream->payload.bytes = request.payload;
        const nghttp2_data_provider payload = stream->payload.provider();
        id = nghttp2_submit_request(session_.get(), nullptr, headers, std::size(headers), &payload,
                                    stream.get());
    }
    if (id < 0) {
        complete(stream->pending,
                 failed(TransportError::Other,
                        std::string("cannot send the request: ") + nghttp2_strerror(id)));
        return;
    }
    streams_.emplace(id, std::move(stream));
}

bool Http2ClientSession::expire(std::chrono::steady_clock::time_point now) {
    bool reset = false;
    for (auto& [id, stream] : streams_) {
        if (!stream->timedOut && stream->pending.deadline <= now) {
            stream->timedOut = true;
            nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
            reset = true;
        }
    }
    return reset;
}

void Http2ClientSession::abandon(TransportError why, const std::string& detail) {
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) {
        if (!stream->sent || unprocessed(id, *stream)) {
            unprocessed_.push_back(std::move(stream->pending));
        } else {
            complete(stream->pending, failed(why, detail));
        }
    }
}

bool Http2ClientSession::unprocessed(std::int32_t id, const Stream& stream) const {
    return stream.notSent || (goAwayLastStream_ && id > *goAwayLastStream_);
}

void Http2ClientSession::finishStream(std::int32_t id, std::uint32_t errorCode) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) {
        return;
    }
    const std::unique_ptr<Stream> stream = std::move(found->second);
    streams_.erase(found);
    changed_ = true;
    if (errorCode == NGHTTP2_REFUSED_STREAM || unprocessed(id, *stream)) {
        unprocessed_.push_back(std::move(stream->pending));
        return;
    }
    if (stream->timedOut) {
        complete(stream->pending,
                 failed(TransportError::TimedOut, "no answer from the push service in time"));
        return;
    }
    if (stream->tooLarge) {
        complete(stream->pending,
                 failed(TransportError::Other, "the push service's answer is too large"));
        return;
    }
    if (errorCode != NGHTTP2_NO_ERROR || stream->status == 0) {
        complete(stream->pending, failed(TransportError::ConnectionBroken,
                                         std::string("the push service reset the stream (") +
                                             nghttp2_http2_strerror(errorCode) + ")"));
        return;
    }
    ProviderResponse response;
    response.status = stream->status;
    response.apnsId = std::move(stream->apnsId);
    try {
        response.reason = providerapi::providerReasonOf(stream->body);
    } catch (...) {
        // Out of memory while reading the reason: the status still tells.
    }
    complete(stream->pending, std::move(response));
}

int Http2ClientSession::onHeader(nghttp2_session* session, const nghttp2_frame* frame,
                                 const std::uint8_t* name, std::size_t nameLength,
                                 const std::uint8_t* value, std::size_t valueLength, std::uint8_t,
                                 void*) {
    if (frame->hd.type != NGHTTP2_HEADERS) {
        return 0;
    }
    auto* stream =
        static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
    if (stream == nullptr) {
        return 0;
    }
    const std::string_view field = http2::text(name, nameLength);
    const std::string_view text = http2::text(value, valueLength);
    try {
        if (field == ":status") {
            // Informational answers (100) precede the final one.
            if (const auto status = http2::statusOf(text); status && *status >= 200) {
                stream->status = *status;
            }
        } else if (field == "apns-id") {
            stream->apnsId = std::string(text);
        }
    } catch (...) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    return 0;
}

int Http2ClientSession::onDataChunk(nghttp2_session* session, std::uint8_t, std::int32_t streamId,
                                    const std::uint8_t* data, std::size_t length, void*) {
    auto* stream = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, streamId));
    if (stream == nullptr || stream->tooLarge) {
        return 0;
    }
    if (stream->body.size() + length > kMaxAnswerBytes) {
        stream->tooLarge = true;
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, streamId, NGHTTP2_CANCEL);
        return 0;
    }
    try {
        stream->body.append(http2::text(data, length));
    } catch (...) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    return 0;
}

int Http2ClientSession::onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    Http2ClientSession& session = *sessionOf(self);
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
        // The service's limits are known: requests may go out. A later SETTINGS may raise
        // the limit of concurrent streams.
        if (session.phase_ == Phase::waitingForSettings) {
            session.phase_ = Phase::ready;
        }
        session.changed_ = true;
    } else if (frame->hd.type == NGHTTP2_GOAWAY) {
        // Streams above the last one were never processed: nghttp2 closes them as refused.
        session.goAwayLastStream_ = frame->goaway.last_stream_id;
        session.phase_ = Phase::goingAway;
        session.changed_ = true;
    }
    return 0;
}

int Http2ClientSession::onFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void*) {
    if (frame->hd.type == NGHTTP2_HEADERS) {
        if (auto* stream = static_cast<Stream*>(
                nghttp2_session_get_stream_user_data(session, frame->hd.stream_id))) {
            stream->sent = true;
        }
    }
    return 0;
}

int Http2ClientSession::onFrameNotSent(nghttp2_session* session, const nghttp2_frame* frame, int,
                                       void*) {
    if (frame->hd.type == NGHTTP2_HEADERS) {
        if (auto* stream = static_cast<Stream*>(
                nghttp2_session_get_stream_user_data(session, frame->hd.stream_id))) {
            stream->notSent = true;
        }
    }
    return 0;
}

int Http2ClientSession::onStreamClose(nghttp2_session*, std::int32_t streamId,
                                      std::uint32_t errorCode, void* self) {
    sessionOf(self)->finishStream(streamId, errorCode);
    return 0;
}

}  // namespace corvane::relayd
