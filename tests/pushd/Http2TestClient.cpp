/*
 * Speaks HTTP/2 to pushd over a TLS connection on the loopback address, and leaves it to the test
 * when bytes are written and read. The constructor connects, completes the handshake and queues
 * the client's SETTINGS; submit and releaseBody also only queue. Bytes move in send and runUntil,
 * and the nghttp2 callbacks that run inside them fill in the answers, settings and GOAWAY that the
 * accessors return. Once ended_ is set it stays set, and nothing more is written or read.
 */
#include "Http2TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <csignal>
#include <span>
#include <stdexcept>

#include "http2/Header.h"
#include "tls/Alpn.h"

namespace corvane::pushd::testing {

namespace {

Http2TestClient* clientOf(void* self) {
    return static_cast<Http2TestClient*>(self);
}

}  // namespace

Http2TestClient::Http2TestClient(std::uint16_t port, const std::filesystem::path& caFile,
                                 std::uint32_t assumedStreamLimit)
    : authority_("localhost:" + std::to_string(port)) {
    // A write after pushd has closed must fail with EPIPE, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // No destructor runs for an object whose constructor throws, so whatever has been opened so
    // far is released here first.
    const auto fail = [this](const std::string& what) {
        release();
        throw std::runtime_error("HTTP/2 test client: " + what);
    };

    // Close-on-exec keeps child processes from inheriting the socket and holding the connection
    // open after this client has closed it.
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 ||
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("cannot connect to port " + std::to_string(port));
    }

    tls_ = SSL_CTX_new(TLS_client_method());
    if (tls_ == nullptr || SSL_CTX_load_verify_locations(tls_, caFile.c_str(), nullptr) != 1) {
        fail("cannot load " + caFile.string());
    }
    // By default an OpenSSL client goes on with the handshake even if the certificate does not
    // verify.
    SSL_CTX_set_verify(tls_, SSL_VERIFY_PEER, nullptr);
    connection_ = SSL_new(tls_);
    // Mind the different conventions: SSL_set_alpn_protos returns 0 on success, the calls around
    // it return 1. The host name is set before SSL_connect so that the certificate is checked
    // against it.
    if (connection_ == nullptr || SSL_set_fd(connection_, socket_) != 1 ||
        SSL_set1_host(connection_, "localhost") != 1 ||
        SSL_set_alpn_protos(connection_, tls::kH2AlpnWire, sizeof tls::kH2AlpnWire) != 0 ||
        SSL_connect(connection_) != 1) {
        // The error queue can be empty, for instance when the peer just closes the socket; the
        // reason is then null.
        const char* reason = ERR_reason_error_string(ERR_get_error());
        fail(std::string("TLS handshake failed: ") + (reason != nullptr ? reason : "unknown"));
    }
    // A handshake can succeed without any protocol being agreed, so this needs a check of its own.
    if (!tls::agreedOnH2(connection_)) {
        fail("the server did not select h2");
    }

    http2::Callbacks callbacks;
    callbacks.frameReceived = onFrameReceived;
    callbacks.header = onHeader;
    callbacks.dataChunk = onDataChunk;
    callbacks.streamClosed = onStreamClose;
    http2::SessionOptions options;
    options.peerMaxConcurrentStreams = assumedStreamLimit;
    auto made = http2::makeSession(http2::Role::client, callbacks, this, options);
    if (!made) {
        fail("cannot create the nghttp2 session: " + made.error().message);
    }
    session_ = std::move(*made);
    // Only queued, so it leaves in the same write as the first requests.
    nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, nullptr, 0);
}

Http2TestClient::~Http2TestClient() {
    release();
}

// Works on a half-built client and may be called twice, because each handle is cleared once freed.
// The nghttp2 session goes first, while the bodies it refers to in exchanges_ still exist.
// SSL_free does not close a descriptor given by SSL_set_fd, so the socket is closed separately.
void Http2TestClient::release() {
    session_.reset();
    if (connection_ != nullptr) {
        SSL_free(connection_);
        connection_ = nullptr;
    }
    if (tls_ != nullptr) {
        SSL_CTX_free(tls_);
        tls_ = nullptr;
    }
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

std::int32_t Http2TestClient::submit(const ProviderCall& call, bool holdBody) {
    // On the heap, so that the text and the body keep their addresses for nghttp2 when the pointer
    // is moved into exchanges_.
    auto exchange = std::make_unique<Exchange>();
    exchange->requestText = call.body;
    exchange->requestBody = http2::Body{exchange->requestText, 0, holdBody};
    // Names and values live until nghttp2 has copied them in submit_request.
    std::vector<std::pair<std::string, std::string>> fields = {{":method", call.method},
                                                               {":scheme", "https"},
                                                               {":authority", authority_},
                                                               {":path", call.path}};
    for (const auto& line : call.headers) {
        // Splits at the first colon and drops the spaces after it: in "apns-topic: x" the colon is
        // at 10 and the value starts at 12. A line with nothing after the colon gives an empty
        // value.
        const auto colon = line.find(':');
        const auto valueStart = line.find_first_not_of(' ', colon + 1);
        fields.emplace_back(line.substr(0, colon),
                            valueStart == std::string::npos ? "" : line.substr(valueStart));
    }
    // Built only after fields is complete, because adding to fields could move the strings these
    // entries point at.
    std::vector<nghttp2_nv> headers;
    for (const auto& [name, value] : fields) {
        headers.push_back(http2::header(name, value));
    }
    const nghttp2_data_provider body = exchange->requestBody.provider();
    // Without a provider nghttp2 ends the stream with HEADERS, so a held request needs one even if
    // its text is empty.
    const bool hasBody = holdBody || !call.body.empty();
    const auto streamId =
        nghttp2_submit_request(session_.get(), nullptr, headers.data(), headers.size(),
                               hasBody ? &body : nullptr, nullptr);
    // A negative id is an nghttp2 error code, so the exchange is not stored.
    if (streamId < 0) {
        throw std::runtime_error(std::string("HTTP/2 test client: cannot submit: ") +
                                 nghttp2_strerror(streamId));
    }
    exchanges_[streamId] = std::move(exchange);
    return streamId;
}

// nghttp2 does not ask a deferred body again until the stream is resumed. The data leaves with the
// next send or runUntil.
void Http2TestClient::releaseBody(std::int32_t streamId) {
    exchanges_.at(streamId)->requestBody.held = false;
    nghttp2_session_resume_data(session_.get(), streamId);
}

// After the connection has ended, output is still taken from nghttp2 but dropped.
void Http2TestClient::send() {
    auto pending = http2::takeOutput(session_.get());
    // One SSL_write: what was queued together reaches pushd together.
    if (pending && !pending->empty() && !ended_ &&
        SSL_write(connection_, pending->data(), static_cast<int>(pending->size())) <= 0) {
        ended_ = true;
    }
}

// Returns false only when nothing became readable in time. The end of the connection returns true
// with ended_ set, so the caller can check once more what has arrived.
bool Http2TestClient::readOnce(std::chrono::steady_clock::time_point deadline) {
    // Bytes that OpenSSL has already decrypted are invisible to poll, which could wait for the
    // whole timeout although data is at hand.
    if (SSL_pending(connection_) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{socket_, POLLIN, 0};
        // The time left is checked first because poll takes a negative timeout to mean waiting
        // without limit.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
    }
    // A TLS record holds at most 16 KiB of plaintext, so one read can take a whole record.
    std::uint8_t buffer[16 * 1024];
    const int size = SSL_read(connection_, buffer, sizeof buffer);
    if (size <= 0) {
        ended_ = true;
        return true;
    }
    if (!http2::receive(session_.get(), std::span(buffer, static_cast<std::size_t>(size)))) {
        ended_ = true;
    }
    return true;
}

bool Http2TestClient::runUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    // Fixed once, so that data trickling in does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Sending comes first in each turn, so acknowledgements and window updates caused by the
        // last read go out before the client waits again. If done already holds, nothing is read.
        send();
        if (done()) {
            return true;
        }
        if (ended_ || !readOnce(deadline)) {
            return done();
        }
    }
}

// Throws std::out_of_range for an id that submit did not return.
const Http2TestClient::Stream& Http2TestClient::stream(std::int32_t streamId) const {
    return exchanges_.at(streamId)->answer;
}

// An empty result means the setting was never sent, which is different from a value of 0.
std::optional<std::uint32_t> Http2TestClient::setting(nghttp2_settings_id id) const {
    const auto found = settings_.find(id);
    if (found == settings_.end()) {
        return std::nullopt;
    }
    return found->second;
}

int Http2TestClient::onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto* client = clientOf(self);
    switch (frame->hd.type) {
        case NGHTTP2_SETTINGS:
            if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
                for (std::size_t index = 0; index < frame->settings.niv; ++index) {
                    const auto& entry = frame->settings.iv[index];
                    // Keeps the latest value for each id, while streamLimits_ keeps the whole
                    // sequence.
                    client->settings_[entry.settings_id] = entry.value;
                    if (entry.settings_id == NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) {
                        client->streamLimits_.push_back(entry.value);
                    }
                }
            }
            break;
        case NGHTTP2_RST_STREAM:
            if (const auto found = client->exchanges_.find(frame->hd.stream_id);
                found != client->exchanges_.end()) {
                // Marks a reset that came from pushd; closed alone would not show who ended the
                // stream.
                found->second->answer.resetByPeer = true;
            }
            break;
        case NGHTTP2_GOAWAY:
            // Copied, because nghttp2 keeps the frame only for the length of the callback.
            client->goaway_ =
                Goaway{frame->goaway.last_stream_id, frame->goaway.error_code,
                       std::string(reinterpret_cast<const char*>(frame->goaway.opaque_data),
                                   frame->goaway.opaque_data_len)};
            break;
        default:
            break;
    }
    return 0;
}

int Http2TestClient::onHeader(nghttp2_session*, const nghttp2_frame* frame,
                              const std::uint8_t* name, std::size_t nameLength,
                              const std::uint8_t* value, std::size_t valueLength, std::uint8_t,
                              void* self) {
    auto& exchanges = clientOf(self)->exchanges_;
    // Looked up with find and not at(), since an exception must not pass through nghttp2's C code.
    // Frames for unknown streams are ignored.
    const auto found = exchanges.find(frame->hd.stream_id);
    if (found != exchanges.end() && http2::text(name, nameLength) == ":status") {
        // A status that cannot be parsed becomes 0, the same as no answer yet.
        found->second->answer.status =
            static_cast<int>(http2::statusOf(http2::text(value, valueLength)).value_or(0));
    }
    return 0;
}

int Http2TestClient::onDataChunk(nghttp2_session*, std::uint8_t, std::int32_t streamId,
                                 const std::uint8_t* data, std::size_t length, void* self) {
    auto& exchanges = clientOf(self)->exchanges_;
    if (const auto found = exchanges.find(streamId); found != exchanges.end()) {
        found->second->answer.body.append(http2::text(data, length));
    }
    return 0;
}

// Runs for normal ends and resets alike; a normal end brings NGHTTP2_NO_ERROR.
int Http2TestClient::onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode,
                                   void* self) {
    auto& exchanges = clientOf(self)->exchanges_;
    if (const auto found = exchanges.find(streamId); found != exchanges.end()) {
        found->second->answer.closed = true;
        found->second->answer.errorCode = errorCode;
    }
    return 0;
}

}  // namespace corvane::pushd::testing
