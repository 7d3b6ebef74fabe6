#include "pushd/ProviderConnection.h"

#include <boost/asio/write.hpp>
#include <cstring>
#include <string_view>

#include "pushd/ApnsId.h"
#include "pushd/Log.h"
#include "pushd/ProviderRequestHandler.h"

namespace corvane::pushd {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
constexpr std::uint32_t kStreamsBeforeAuthentication = 1;
constexpr std::uint32_t kStreamsAfterAuthentication = 500;
constexpr std::uint32_t kMaxHeaderListSize = 16 * 1024;
// HPACK counts 32 bytes of overhead per header field.
constexpr std::size_t kHeaderFieldOverhead = 32;
constexpr std::size_t kWriteBatchSize = 64 * 1024;
constexpr std::uint64_t kStreamResetBurst = 100'000;
constexpr std::uint64_t kStreamResetRate = 20'000;  // a second
constexpr std::string_view kShutdownReason = R"({"reason":"Shutdown"})";

nghttp2_nv header(std::string_view name, std::string_view value) {
    // nghttp2 copies names and values when NO_COPY flags are absent; the casts only satisfy
    // its C signature.
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
}

ProviderConnection* connectionOf(void* self) {
    return static_cast<ProviderConnection*>(self);
}

std::string tokenPrefix(const std::string& deviceToken) {
    return deviceToken.empty() ? "-" : deviceToken.substr(0, 8) + "…";
}

}  // namespace

std::shared_ptr<ProviderConnection> ProviderConnection::create(tcp::socket socket,
                                                               ssl::context& tls,
                                                               ServiceState& state) {
    return std::shared_ptr<ProviderConnection>(
        new ProviderConnection(std::move(socket), tls, state));
}

ProviderConnection::ProviderConnection(tcp::socket socket, ssl::context& tls, ServiceState& state)
    : stream_(std::move(socket), tls), handshakeTimer_(stream_.get_executor()), state_(state) {}

ProviderConnection::~ProviderConnection() {
    if (session_ != nullptr) {
        nghttp2_session_del(session_);
    }
}

void ProviderConnection::start() {
    handshakeTimer_.expires_after(kHandshakeTimeout);
    handshakeTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& failure) {
        const auto self = weak.lock();
        if (!failure && self) {
            self->closeSocket();
        }
    });
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](const boost::system::error_code& failure) {
                                self->onHandshake(failure);
                            });
}

void ProviderConnection::onHandshake(const boost::system::error_code& failure) {
    if (failure || socketClosed_) {
        closeSocket();
        return;
    }
    handshakeTimer_.cancel();
    const unsigned char* protocol = nullptr;
    unsigned int protocolLength = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &protocol, &protocolLength);
    if (protocolLength != 2 || std::memcmp(protocol, "h2", 2) != 0) {
        refuse();
        return;
    }
    if (!startSession()) {
        closeSocket();
        return;
    }
    // One line per connection, so that a relay's connection reuse can be seen from outside.
    boost::system::error_code ignored;
    const auto peer = stream_.lowest_layer().remote_endpoint(ignored);
    logLine("provider connection from " + peer.address().to_string() + ":" +
            std::to_string(peer.port()));
    if (closeRequested_) {
        close();
    }
    flush();
    doRead();
}

// The provider API speaks only HTTP/2: a client that did not ask for it by ALPN is told so by
// TLS close_notify instead of an answer.
void ProviderConnection::refuse() {
    logLine("refused a provider connection without HTTP/2 (ALPN h2)");
    handshakeTimer_.expires_after(std::chrono::seconds(5));
    handshakeTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& failure) {
        const auto self = weak.lock();
        if (!failure && self) {
            self->closeSocket();
        }
    });
    stream_.async_shutdown(
        [self = shared_from_this()](const boost::system::error_code&) { self->closeSocket(); });
}

bool ProviderConnection::startSession() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) {
        return false;
    }
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onDataChunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameReceived);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
    nghttp2_session_callbacks_set_error_callback2(callbacks, onSessionError);
    nghttp2_option* options = nullptr;
    if (nghttp2_option_new(&options) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return false;
    }
    // libcurl (7.88) ends each finished stream with RST_STREAM(STREAM_CLOSED), so a busy relay
    // sends one reset per push; nghttp2's guard against rapid resets (1000, then 33 a second)
    // would end its connection within seconds. The concurrent-stream cap still bounds the
    // work a peer can start.
    nghttp2_option_set_stream_reset_rate_limit(options, kStreamResetBurst, kStreamResetRate);
    const int created = nghttp2_session_server_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) {
        session_ = nullptr;
        return false;
    }
    // Like the real service: one stream until a request brings a valid provider token.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kStreamsBeforeAuthentication},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListSize},
    };
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
}

void ProviderConnection::doRead() {
    stream_.async_read_some(
        asio::buffer(readBuffer_),
        [self = shared_from_this()](const boost::system::error_code& failure, std::size_t size) {
            self->onRead(failure, size);
        });
}

void ProviderConnection::onRead(const boost::system::error_code& failure, std::size_t size) {
    if (failure || socketClosed_) {
        closeSocket();
        return;
    }
    const auto consumed = nghttp2_session_mem_recv(session_, readBuffer_.data(), size);
    if (consumed < 0) {
        logLine(std::string("provider connection failed: ") +
                nghttp2_strerror(static_cast<int>(consumed)));
        // A fatal framing error (for instance an HTTP/1.1 request line where the HTTP/2
        // preface belongs): tell the peer when nghttp2 queued a GOAWAY, then close.
        nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
    }
    flush();
    if (!socketClosed_ && nghttp2_session_want_read(session_) != 0) {
        doRead();
    }
}

void ProviderConnection::flush() {
    if (writing_ || socketClosed_ || session_ == nullptr) {
        return;
    }
    while (writeBuffer_.size() < kWriteBatchSize) {
        const std::uint8_t* data = nullptr;
        const auto size = nghttp2_session_mem_send(session_, &data);
        if (size < 0) {
            closeSocket();
            return;
        }
        if (size == 0) {
            break;
        }
        writeBuffer_.insert(writeBuffer_.end(), data, data + size);
    }
    if (writeBuffer_.empty()) {
        if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
            closeSocket();
        }
        return;
    }
    writing_ = true;
    asio::async_write(stream_, asio::buffer(writeBuffer_),
                      [self = shared_from_this()](const boost::system::error_code& failure,
                                                  std::size_t) { self->onWrite(failure); });
}

void ProviderConnection::onWrite(const boost::system::error_code& failure) {
    writing_ = false;
    writeBuffer_.clear();
    if (failure) {
        closeSocket();
        return;
    }
    flush();
}

void ProviderConnection::close() {
    closeRequested_ = true;
    if (socketClosed_) {
        return;
    }
    if (session_ == nullptr) {
        closeSocket();  // still in the TLS handshake
        return;
    }
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                          reinterpret_cast<const std::uint8_t*>(kShutdownReason.data()),
                          kShutdownReason.size());
    flush();
}

void ProviderConnection::closeSocket() {
    if (socketClosed_) {
        return;
    }
    socketClosed_ = true;
    handshakeTimer_.cancel();
    boost::system::error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
}

int ProviderConnection::onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
        return 0;
    }
    try {
        connectionOf(self)->streams_[frame->hd.stream_id] = std::make_unique<Stream>();
    } catch (...) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

int ProviderConnection::onHeader(nghttp2_session*, const nghttp2_frame* frame,
                                 const std::uint8_t* name, std::size_t nameLength,
                                 const std::uint8_t* value, std::size_t valueLength,
                                 std::uint8_t /*flags*/, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
        return 0;
    }
    auto& streams = connectionOf(self)->streams_;
    const auto found = streams.find(frame->hd.stream_id);
    if (found == streams.end()) {
        return 0;
    }
    auto& stream = *found->second;
    stream.headerBytes += nameLength + valueLength + kHeaderFieldOverhead;
    if (stream.headerBytes > kMaxHeaderListSize) {
        stream.headersTooLarge = true;
        return 0;
    }
    try {
        const std::string_view key(reinterpret_cast<const char*>(name), nameLength);
        std::string text(reinterpret_cast<const char*>(value), valueLength);
        if (key == ":method") {
            stream.request.method = std::move(text);
        } else if (key == ":path") {
            stream.request.path = std::move(text);
        } else if (!key.starts_with(':')) {
            stream.request.headers.emplace_back(std::string(key), std::move(text));
        }
    } catch (...) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

int ProviderConnection::onDataChunk(nghttp2_session*, std::uint8_t /*flags*/, std::int32_t streamId,
                                    const std::uint8_t* data, std::size_t length, void* self) {
    auto& streams = connectionOf(self)->streams_;
    const auto found = streams.find(streamId);
    if (found == streams.end()) {
        return 0;
    }
    auto& request = found->second->request;
    request.bodySize += length;
    // Keep just enough to see that a payload is too large; the rest is counted, not kept.
    const std::size_t keep = kMaxVoipPayloadSize + 1;
    if (request.body.size() < keep) {
        try {
            request.body.append(reinterpret_cast<const char*>(data),
                                std::min(length, keep - request.body.size()));
        } catch (...) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
    }
    return 0;
}

int ProviderConnection::onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    const bool requestEnds =
        (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!requestEnds) {
        return 0;
    }
    auto* connection = connectionOf(self);
    const auto found = connection->streams_.find(frame->hd.stream_id);
    if (found == connection->streams_.end()) {
        return 0;
    }
    try {
        connection->onRequest(frame->hd.stream_id, *found->second);
    } catch (const std::exception& failure) {
        logLine(std::string("a provider request failed: ") + failure.what());
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

int ProviderConnection::onStreamClose(nghttp2_session*, std::int32_t streamId,
                                      std::uint32_t /*errorCode*/, void* self) {
    connectionOf(self)->streams_.erase(streamId);
    return 0;
}

int ProviderConnection::onSessionError(nghttp2_session*, int /*code*/, const char* message,
                                       std::size_t length, void*) {
    logLine("provider connection: " + std::string(message, length));
    return 0;
}

ssize_t ProviderConnection::readResponseBody(nghttp2_session*, std::int32_t /*streamId*/,
                                             std::uint8_t* buffer, std::size_t length,
                                             std::uint32_t* dataFlags, nghttp2_data_source* source,
                                             void* /*self*/) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    const auto rest = stream.responseBody.size() - stream.responseSent;
    const auto size = std::min(length, rest);
    std::memcpy(buffer, stream.responseBody.data() + stream.responseSent, size);
    stream.responseSent += size;
    if (stream.responseSent == stream.responseBody.size()) {
        *dataFlags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(size);
}

void ProviderConnection::onRequest(std::int32_t streamId, Stream& stream) {
    const auto now = Clock::now();
    if (stream.headersTooLarge) {
        ProviderResponse response{431, makeApnsId(), "HeadersTooLarge", std::nullopt};
        logLine("push apns-id=" + response.apnsId + " status=431 reason=HeadersTooLarge");
        submitResponse(streamId, stream, response);
        return;
    }
    const ProviderRequestContext context{state_.keys, state_.devices, token_, now, makeApnsId()};
    auto outcome = handleProviderRequest(stream.request, context);
    if (outcome.acceptedToken) {
        token_ = std::move(outcome.acceptedToken);
    }
    if (outcome.authenticated && !streamLimitRaised_) {
        streamLimitRaised_ = true;
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kStreamsAfterAuthentication}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    }
    std::string delivery;
    if (outcome.notification) {
        switch (state_.hub.deliver(outcome.deviceToken, *outcome.notification, now)) {
            case DeliveryHub::Delivery::Sent:
                delivery = " delivery=sent";
                break;
            case DeliveryHub::Delivery::Stored:
                delivery = " delivery=stored";
                break;
            case DeliveryHub::Delivery::Dropped:
                delivery = " delivery=dropped";
                break;
        }
    }
    const auto& response = outcome.response;
    logLine("push apns-id=" + response.apnsId + " status=" + std::to_string(response.status) +
            (response.reason.empty() ? "" : " reason=" + response.reason) +
            " token=" + tokenPrefix(outcome.deviceToken) + delivery);
    submitResponse(streamId, stream, response);
}

void ProviderConnection::submitResponse(std::int32_t streamId, Stream& stream,
                                        const ProviderResponse& response) {
    stream.responseBody = response.body();
    stream.responseSent = 0;
    const auto status = std::to_string(response.status);
    const auto length = std::to_string(stream.responseBody.size());
    std::vector<nghttp2_nv> headers = {header(":status", status),
                                       header("apns-id", response.apnsId)};
    if (stream.responseBody.empty()) {
        nghttp2_submit_response(session_, streamId, headers.data(), headers.size(), nullptr);
        return;
    }
    headers.push_back(header("content-type", "application/json"));
    headers.push_back(header("content-length", length));
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = readResponseBody;
    nghttp2_submit_response(session_, streamId, headers.data(), headers.size(), &body);
}

}  // namespace corvane::pushd
