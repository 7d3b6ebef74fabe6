#include "relayd/PushConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include "providerapi/ProviderReason.h"
#include "tls/ClientTls.h"

namespace corvane::relayd {

namespace asio = boost::asio;

namespace {

// The push service's answers are small JSON objects; anything bigger is not one of them.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
// One write gathers at most this much of the session's output.
constexpr std::size_t kWriteBatch = 64 * 1024;
// The answers are small and many streams share the connection: a window that never holds
// the service back.
constexpr std::uint32_t kStreamWindow = 1024 * 1024;

nghttp2_nv header(std::string_view name, std::string_view value) {
    // nghttp2 copies names and values (no NO_COPY flag); the casts only satisfy its C signature.
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
}

PushConnection* connectionOf(void* self) {
    return static_cast<PushConnection*>(self);
}

}  // namespace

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

struct PushConnection::Stream {
    PendingRequest pending;
    std::size_t payloadSent = 0;
    bool sent = false;     // its HEADERS went out
    bool notSent = false;  // nghttp2 could not send its HEADERS
    bool timedOut = false;
    bool tooLarge = false;
    unsigned status = 0;
    std::string apnsId;
    std::string body;
};

PushConnection::PushConnection(asio::io_context& io, asio::ssl::context& tls,
                               const PushServiceAddress& address,
                               std::chrono::milliseconds connectTimeout, Owner& owner)
    : io_(io),
      address_(address),
      connectTimeout_(connectTimeout),
      owner_(owner),
      resolver_(io),
      stream_(io, tls),
      connectTimer_(io) {}

PushConnection::~PushConnection() {
    if (session_ != nullptr) {
        nghttp2_session_del(session_);
    }
}

void PushConnection::start() {
    connectTimer_.expires_after(connectTimeout_);
    connectTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error && self->state_ == State::connecting) {
            self->end(TransportError::TimedOut, "no connection to the push service in time");
        }
    });
    resolver_.async_resolve(
        address_.host, address_.port,
        [self = shared_from_this()](const boost::system::error_code& error,
                                    const asio::ip::tcp::resolver::results_type& endpoints) {
            if (self->state_ == State::closed) {
                return;
            }
            if (error) {
                self->end(TransportError::CouldNotConnect,
                          "cannot resolve " + self->address_.host + ": " + error.message());
                return;
            }
            asio::async_connect(self->stream_.lowest_layer(), endpoints,
                                [self](const boost::system::error_code& connectError, const auto&) {
                                    if (self->state_ == State::closed) {
                                        return;
                                    }
                                    if (connectError) {
                                        self->end(TransportError::CouldNotConnect,
                                                  "cannot connect to " + self->address_.authority +
                                                      ": " + connectError.message());
                                        return;
                                    }
                                    self->onConnected();
                                });
        });
}

void PushConnection::onConnected() {
    boost::system::error_code ignored;
    stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
    stream_.lowest_layer().set_option(asio::socket_base::keep_alive(true), ignored);
    // Probes after a minute of silence, then every minute: an idle connection through a NAT or
    // a firewall is found dead before a push needs it.
    const int seconds = 60;
    const int socket = stream_.lowest_layer().native_handle();
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
    if (const auto failure = tls::requireServerName(stream_, address_.host)) {
        end(TransportError::TlsFailure,
            "cannot name the push service for TLS: " + failure.message());
        return;
    }
    stream_.async_handshake(
        asio::ssl::stream_base::client,
        [self = shared_from_this()](const boost::system::error_code& error) {
            if (self->state_ == State::closed) {
                return;
            }
            if (error) {
                std::string detail = "TLS handshake: " + error.message();
                const long verified = SSL_get_verify_result(self->stream_.native_handle());
                if (verified != X509_V_OK) {
                    detail += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
                }
                self->end(TransportError::TlsFailure, detail);
                return;
            }
            self->onHandshake();
        });
}

void PushConnection::onHandshake() {
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &protocol, &length);
    if (std::string_view(reinterpret_cast<const char*>(protocol), protocol ? length : 0) != "h2") {
        end(TransportError::TlsFailure, "the push service did not agree to HTTP/2 (ALPN h2)");
        return;
    }
    if (!startSession()) {
        end(TransportError::Other, "cannot start an HTTP/2 session");
        return;
    }
    readMore();
    flush();
}

bool PushConnection::startSession() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        return false;
    }
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onDataChunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameReceived);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, onFrameSent);
    nghttp2_session_callbacks_set_on_frame_not_send_callback(callbacks, onFrameNotSent);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
    const int created = nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
        session_ = nullptr;
        return false;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
    };
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
}

bool PushConnection::hasRoom() const {
    return state_ == State::ready &&
           streams_.size() < nghttp2_session_get_remote_settings(
                                 session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

void PushConnection::submit(PendingRequest pending) {
    auto stream = std::make_unique<Stream>();
    stream->pending = std::move(pending);
    const ProviderRequest& request = stream->pending.request;
    int32_t id = 0;
    if (stream->pending.probe) {
        const nghttp2_nv headers[] = {header(":method", "GET"), header(":scheme", "https"),
                                      header(":authority", address_.authority),
                                      header(":path", "/")};
        id = nghttp2_submit_request(session_, nullptr, headers, std::size(headers), nullptr,
                                    stream.get());
    } else {
        const std::string path = "/3/device/" + request.deviceToken;
        const std::string authorization = "bearer " + request.providerToken;
        const std::string length = std::to_string(request.payload.size());
        const nghttp2_nv headers[] = {
            header(":method", "POST"),
            header(":scheme", "https"),
            header(":authority", address_.authority),
            header(":path", path),
            header("authorization", authorization),
            header("apns-topic", request.topic),
            header("apns-push-type", "alert"),
            header("apns-priority", "10"),
            header("content-type", "application/json"),
            header("content-length", length),
        };
        nghttp2_data_provider payload{};
        payload.source.ptr = stream.get();
        payload.read_callback = readPayload;
        id = nghttp2_submit_request(session_, nullptr, headers, std::size(headers), &payload,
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

void PushConnection::flush() {
    if (writing_ || session_ == nullptr || state_ == State::closed) {
        return;
    }
    writeBuffer_.clear();
    while (writeBuffer_.size() < kWriteBatch) {
        const std::uint8_t* data = nullptr;
        const auto length = nghttp2_session_mem_send(session_, &data);
        if (length < 0) {
            end(TransportError::ConnectionBroken,
                std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(length)));
            return;
        }
        if (length == 0) {
            break;
        }
        writeBuffer_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    if (writeBuffer_.empty()) {
        settle();
        return;
    }
    writing_ = true;
    asio::async_write(
        stream_, asio::buffer(writeBuffer_),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            self->writing_ = false;
            if (self->state_ == State::closed) {
                return;
            }
            if (error) {
                self->end(TransportError::ConnectionBroken,
                          "writing to the push service: " + error.message());
                return;
            }
            self->flush();
        });
    settle();
}

void PushConnection::readMore() {
    stream_.async_read_some(
        asio::buffer(readBuffer_),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
            self->onRead(error, length);
        });
}

void PushConnection::onRead(const boost::system::error_code& error, std::size_t length) {
    if (state_ == State::closed) {
        return;
    }
    if (error) {
        end(TransportError::ConnectionBroken,
            error == asio::error::eof || error == asio::ssl::error::stream_truncated
                ? "the push service closed the connection"
                : "reading from the push service: " + error.message());
        return;
    }
    const auto consumed = nghttp2_session_mem_recv(session_, readBuffer_.data(), length);
    if (consumed < 0) {
        end(TransportError::ConnectionBroken,
            std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(consumed)));
        return;
    }
    if (state_ == State::closed) {
        return;
    }
    readMore();
    flush();
}

void PushConnection::settle() {
    if (state_ == State::goingAway && streams_.empty() && !writing_) {
        end(TransportError::ConnectionBroken, "the push service is going away");
        return;
    }
    if (changed_ || !unprocessed_.empty()) {
        changed_ = false;
        owner_.connectionChanged(*this);
    }
}

void PushConnection::expire(std::chrono::steady_clock::time_point now) {
    if (session_ == nullptr || state_ == State::closed) {
        return;
    }
    bool reset = false;
    for (auto& [id, stream] : streams_) {
        if (!stream->timedOut && stream->pending.deadline <= now) {
            stream->timedOut = true;
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
            reset = true;
        }
    }
    if (reset) {
        flush();
    }
}

void PushConnection::close(TransportError why, const std::string& detail) {
    end(why, detail);
}

std::vector<PendingRequest> PushConnection::takeUnprocessed() {
    return std::exchange(unprocessed_, {});
}

void PushConnection::end(TransportError why, const std::string& detail) {
    if (state_ == State::closed) {
        return;
    }
    const bool wasReady = state_ != State::connecting;
    state_ = State::closed;
    boost::system::error_code ignored;
    connectTimer_.cancel();
    resolver_.cancel();
    stream_.lowest_layer().close(ignored);
    if (!wasReady) {
        failureBeforeReady_ = failed(why, detail);
    }
    // A request the service never saw may go on another connection; the others end here.
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) {
        if (!stream->sent || stream->notSent || (goAwayLastStream_ && id > *goAwayLastStream_)) {
            unprocessed_.push_back(std::move(stream->pending));
        } else {
            complete(stream->pending, failed(why, detail));
        }
    }
    owner_.connectionEnded(*this);
}

void PushConnection::finishStream(std::int32_t id, std::uint32_t errorCode) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) {
        return;
    }
    const std::unique_ptr<Stream> stream = std::move(found->second);
    streams_.erase(found);
    changed_ = true;
    if (errorCode == NGHTTP2_REFUSED_STREAM || stream->notSent ||
        (goAwayLastStream_ && id > *goAwayLastStream_)) {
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

int PushConnection::onHeader(nghttp2_session* session, const nghttp2_frame* frame,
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
    const std::string_view field(reinterpret_cast<const char*>(name), nameLength);
    const std::string_view text(reinterpret_cast<const char*>(value), valueLength);
    try {
        if (field == ":status") {
            unsigned status = 0;
            for (const char digit : text) {
                status = status * 10 + static_cast<unsigned>(digit - '0');
            }
            // Informational answers (100) precede the final one.
            if (status >= 200) {
                stream->status = status;
            }
        } else if (field == "apns-id") {
            stream->apnsId = std::string(text);
        }
    } catch (...) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    return 0;
}

int PushConnection::onDataChunk(nghttp2_session* session, std::uint8_t, std::int32_t streamId,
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
        stream->body.append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    return 0;
}

int PushConnection::onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    PushConnection& connection = *connectionOf(self);
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
        // The service's limits are known: requests may go out. A later SETTINGS may raise
        // the limit of concurrent streams.
        if (connection.state_ == State::connecting) {
            connection.state_ = State::ready;
            connection.connectTimer_.cancel();
        }
        connection.changed_ = true;
    } else if (frame->hd.type == NGHTTP2_GOAWAY) {
        // Streams above the last one were never processed: nghttp2 closes them as refused.
        connection.goAwayLastStream_ = frame->goaway.last_stream_id;
        if (connection.state_ != State::closed) {
            connection.state_ = State::goingAway;
        }
        connection.changed_ = true;
    }
    return 0;
}

int PushConnection::onFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void*) {
    if (frame->hd.type == NGHTTP2_HEADERS) {
        if (auto* stream = static_cast<Stream*>(
                nghttp2_session_get_stream_user_data(session, frame->hd.stream_id))) {
            stream->sent = true;
        }
    }
    return 0;
}

int PushConnection::onFrameNotSent(nghttp2_session* session, const nghttp2_frame* frame, int,
                                   void*) {
    if (frame->hd.type == NGHTTP2_HEADERS) {
        if (auto* stream = static_cast<Stream*>(
                nghttp2_session_get_stream_user_data(session, frame->hd.stream_id))) {
            stream->notSent = true;
        }
    }
    return 0;
}

int PushConnection::onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode,
                                  void* self) {
    connectionOf(self)->finishStream(streamId, errorCode);
    return 0;
}

ssize_t PushConnection::readPayload(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                    std::size_t length, std::uint32_t* dataFlags,
                                    nghttp2_data_source* source, void*) {
    auto* stream = static_cast<Stream*>(source->ptr);
    const std::string& payload = stream->pending.request.payload;
    const std::size_t count = std::min(length, payload.size() - stream->payloadSent);
    std::memcpy(buffer, payload.data() + stream->payloadSent, count);
    stream->payloadSent += count;
    if (stream->payloadSent == payload.size()) {
        *dataFlags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(count);
}

}  // namespace corvane::relayd
