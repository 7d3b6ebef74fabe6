/*
 * Runs a TLS server for HTTP/2 on a loopback port that the system picks, and lets the test's
 * script decide what happens to each request. One thread runs io_, and the connections' nghttp2
 * sessions are used on that thread alone. A finished request reaches onRequest(), which calls the
 * script, records the request and queues the outcome; flush() then sends it. Test threads see the
 * recorded requests and the number of connections under mutex_, and get held requests answered
 * through release(), which posts to io_.
 */
#include "Http2TestServer.h"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "TestPki.h"
#include "http2/Body.h"
#include "http2/Header.h"
#include "http2/Session.h"
#include "tls/TrustAnchors.h"

namespace corvane::relayd::testing {

namespace asio = boost::asio;

// Throws when the CA cannot be read, so that the test fails here and not in a later handshake.
PushTransportSettings trustingTheLocalCa(const std::string& url) {
    auto anchors = tls::TrustAnchors::fromPemFile(test::testPkiFile("ca.pem"));
    if (!anchors) {
        throw std::runtime_error("cannot read the test CA");
    }
    return {url, std::make_shared<const tls::TrustAnchors>(std::move(*anchors))};
}

namespace {

int selectH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
             unsigned int inLength, void*) {
    for (unsigned int at = 0; at < inLength; at += 1u + in[at]) {
        if (in[at] == 2 && at + 2 < inLength && in[at + 1] == 'h' && in[at + 2] == '2') {
            *out = in + at + 1;
            *outLength = 2;
            return SSL_TLSEXT_ERR_OK;
        }
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

// One accepted connection. Its pending handlers hold the shared pointers that keep it alive, since
// the server keeps only weak ones; when no read or write is pending, it goes and its socket
// closes.
class Http2TestServer::Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Http2TestServer& server, asio::ip::tcp::socket socket, std::size_t index)
        : server_(server), stream_(std::move(socket), server.tls_), index_(index) {}

    void start() {
        stream_.async_handshake(
            asio::ssl::stream_base::server,
            [self = shared_from_this()](const boost::system::error_code& error) {
                if (error || !self->startSession()) {
                    return;
                }
                self->read();
                // Sends the SETTINGS queued by startSession() without waiting for the client to
                // speak first.
                self->flush();
            });
    }

    // Answers the held requests. After a goAway it does nothing, so the request left unanswered
    // there stays so. answer() only queues, so streams_ does not change during the loop.
    void release() {
        if (!session_ || closing_) {
            return;
        }
        for (auto& [id, stream] : streams_) {
            if (stream.held) {
                stream.held = false;
                answer(id, stream);
            }
        }
        flush();
    }

  private:
    struct Stream {
        Request request;
        Action action;
        bool held = false;
        http2::Body body;  // reads action.body
    };

    bool startSession() {
        http2::Callbacks callbacks;
        callbacks.beginHeaders = onBeginHeaders;
        callbacks.header = onHeader;
        callbacks.dataChunk = onData;
        callbacks.frameReceived = onFrame;
        callbacks.streamClosed = onClose;
        auto made = http2::makeSession(http2::Role::server, callbacks, this);
        if (!made) {
            return false;
        }
        session_ = std::move(*made);
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server_.maxConcurrentStreams_}};
        return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, 1) == 0;
    }

    void read() {
        stream_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                           const boost::system::error_code& error,
                                                           std::size_t length) {
            if (error || self->closing_ ||
                !http2::receive(self->session_.get(), std::span(self->buffer_.data(), length))) {
                return;
            }
            // The buffer has been consumed, so the next read may reuse it. The callbacks run by
            // receive() may have queued output, which flush() sends.
            self->read();
            self->flush();
        });
    }

    // Only one write runs at a time, and output_ must not change until it is done. Output queued
    // meanwhile is not lost, because the write's handler calls flush() again.
    void flush() {
        if (writing_) {
            return;
        }
        auto output = http2::takeOutput(session_.get());
        output_ = output ? std::move(*output) : std::string();
        if (output_.empty()) {
            // The socket is closed only once the session has nothing more to send, so that the
            // GOAWAY and the last answers leave first.
            if (closing_) {
                boost::system::error_code ignored;
                stream_.lowest_layer().close(ignored);
            }
            return;
        }
        writing_ = true;
        asio::async_write(
            stream_, asio::buffer(output_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                self->writing_ = false;
                if (!error) {
                    self->flush();
                }
            });
    }

    // Runs inside receive(), so what it submits waits for the flush() after it. The script gets
    // the number of requests recorded earlier on all connections, from 0; mutex_ is not held while
    // the script runs.
    void onRequest(std::int32_t id, Stream& stream) {
        stream.request.connection = index_;
        stream.request.stream = id;
        const std::size_t index = server_.recordedCount();
        stream.action = server_.script_(stream.request, index);
        server_.recorded(stream.request);
        switch (stream.action.kind) {
            case Action::Kind::answer:
                answer(id, stream);
                break;
            case Action::Kind::refuse:
                nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id,
                                          NGHTTP2_REFUSED_STREAM);
                break;
            case Action::Kind::hold:
                stream.held = true;
                break;
            // Gives the open requests different ends. With 1 and 3 held and 5 asking for this,
            // `last` is 3: 1 is answered, 3 is covered by the GOAWAY but gets no answer before the
            // socket closes, and 5 lies beyond it, so the client may send it again. With nothing
            // held, `last` is 0.
            case Action::Kind::goAway: {
                std::int32_t last = 0;
                for (const auto& [heldId, held] : streams_) {
                    if (held.held) {
                        last = std::max(last, heldId);
                    }
                }
                nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, last, NGHTTP2_NO_ERROR,
                                      nullptr, 0);
                for (auto& [heldId, held] : streams_) {
                    if (held.held && heldId != last) {
                        held.held = false;
                        answer(heldId, held);
                    }
                }
                closing_ = true;
                break;
            }
        }
    }

    void answer(std::int32_t id, Stream& stream) {
        const std::string status = std::to_string(stream.action.status);
        std::vector<nghttp2_nv> headers{http2::header(":status", status)};
        if (!stream.action.apnsId.empty()) {
            headers.push_back(http2::header("apns-id", stream.action.apnsId));
        }
        // nghttp2 reads the body during flush(), after this returns, so it is kept in the stream
        // and not in a local.
        stream.body = http2::Body{stream.action.body};
        const nghttp2_data_provider body = stream.body.provider();
        nghttp2_submit_response(session_.get(), id, headers.data(), headers.size(), &body);
    }

    static Connection& of(void* self) { return *static_cast<Connection*>(self); }

    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        of(self).streams_[frame->hd.stream_id];
        return 0;
    }
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self) {
        auto& streams = of(self).streams_;
        // Uses find() and not [], so that no late event brings back an erased stream.
        if (const auto found = streams.find(frame->hd.stream_id); found != streams.end()) {
            found->second.request.headers[std::string(http2::text(name, nameLength))] =
                std::string(http2::text(value, valueLength));
        }
        return 0;
    }
    static int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                      std::size_t length, void* self) {
        auto& streams = of(self).streams_;
        if (const auto found = streams.find(id); found != streams.end()) {
            found->second.request.body.append(http2::text(data, length));
        }
        return 0;
    }
    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
            auto& streams = of(self).streams_;
            if (const auto found = streams.find(frame->hd.stream_id); found != streams.end()) {
                of(self).onRequest(frame->hd.stream_id, found->second);
            }
        }
        return 0;
    }
    // Also drops a held request whose stream the client reset, so release() does not answer it.
    static int onClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
        of(self).streams_.erase(id);
        return 0;
    }
    Http2TestServer& server_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    const std::size_t index_;
    std::map<std::int32_t, Stream> streams_;
    std::array<std::uint8_t, 16 * 1024> buffer_{};
    std::string output_;
    bool writing_ = false;
    bool closing_ = false;
    // Last, so that it goes first: nghttp2 lets go of the streams' data before they do.
    http2::SessionPointer session_;
};

Http2TestServer::Http2TestServer(const std::filesystem::path& certificate,
                                 const std::filesystem::path& privateKey, Script script,
                                 std::uint32_t maxConcurrentStreams)
    : script_(std::move(script)),
      maxConcurrentStreams_(maxConcurrentStreams),
      tls_(asio::ssl::context::tls_server),
      acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain_file(certificate.string());
    tls_.use_private_key_file(privateKey.string(), asio::ssl::context::pem);
    SSL_CTX_set_alpn_select_cb(tls_.native_handle(), selectH2, nullptr);
    port_ = acceptor_.local_endpoint().port();
    accept();
    // Started last: the port is known by now and an accept is pending, without which run() would
    // return at once for want of work.
    thread_ = std::thread([this] { io_.run(); });
}

// stop() makes run() return although an accept is pending; without it join() would go on waiting.
Http2TestServer::~Http2TestServer() {
    io_.stop();
    thread_.join();
}

void Http2TestServer::accept() {
    acceptor_.async_accept(
        [this](const boost::system::error_code& error, asio::ip::tcp::socket socket) {
            if (error) {
                return;
            }
            std::size_t index = 0;
            {
                // The lock is for connectionsAccepted() on a test's thread; connections_ is used
                // without it, on io_'s thread alone.
                const std::scoped_lock lock(mutex_);
                index = accepted_++;
            }
            auto connection = std::make_shared<Connection>(*this, std::move(socket), index);
            connections_.push_back(connection);
            connection->start();
            accept();
        });
}

// May return before the answers are queued, since the sessions are used only on io_'s thread.
// Connections already gone are skipped.
void Http2TestServer::release() {
    asio::post(io_, [this] {
        for (const auto& weak : connections_) {
            if (const auto connection = weak.lock()) {
                connection->release();
            }
        }
    });
}

std::size_t Http2TestServer::recordedCount() const {
    const std::scoped_lock lock(mutex_);
    return requests_.size();
}

void Http2TestServer::recorded(Request request) {
    {
        const std::scoped_lock lock(mutex_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

std::vector<Http2TestServer::Request> Http2TestServer::requests() const {
    const std::scoped_lock lock(mutex_);
    return requests_;
}

std::size_t Http2TestServer::connectionsAccepted() const {
    const std::scoped_lock lock(mutex_);
    return accepted_;
}

// The count is checked before waiting, so requests that came earlier count too. False means that
// the timeout passed with fewer than `count`.
bool Http2TestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace corvane::relayd::testing
