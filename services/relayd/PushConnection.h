#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "relayd/PushServiceAddress.h"
#include "relayd/PushTransport.h"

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

// One TLS connection to the push service with an HTTP/2 client session (nghttp2) on it, driven
// on the transport's thread alone. It is ready once the push service's first SETTINGS came, and
// then takes requests up to the service's limit of concurrent streams. Requests the service
// did not process (REFUSED_STREAM, beyond a GOAWAY's last stream, never sent) are handed back
// to the owner to go on another connection; the others end with their answer or a failure.
class PushConnection : public std::enable_shared_from_this<PushConnection> {
  public:
    class Owner {
      public:
        // The connection became ready, has room again, is going away, or holds requests to
        // hand back (takeUnprocessed).
        virtual void connectionChanged(PushConnection& connection) = 0;
        // The connection is closed; it may still hold requests to hand back, and when it never
        // became ready, why it could not (failureBeforeReady).
        virtual void connectionEnded(PushConnection& connection) = 0;

      protected:
        ~Owner() = default;
    };

    PushConnection(boost::asio::io_context& io, boost::asio::ssl::context& tls,
                   const PushServiceAddress& address, std::chrono::milliseconds connectTimeout,
                   Owner& owner);
    ~PushConnection();
    PushConnection(const PushConnection&) = delete;
    PushConnection& operator=(const PushConnection&) = delete;

    // Resolves, connects, handshakes (verified, ALPN h2) and waits for the service's SETTINGS.
    void start();

    bool connecting() const { return state_ == State::connecting; }
    // Ready and not going away, with fewer streams open than the service allows.
    bool hasRoom() const;
    bool goingAway() const { return state_ == State::goingAway; }
    // No request on it.
    bool idle() const { return streams_.empty(); }

    // Puts the request on a new stream; the bytes go out at the next flush(). Only when
    // hasRoom().
    void submit(PendingRequest pending);
    // Writes what the session has queued, unless a write is under way.
    void flush();
    // Resets the streams whose deadline passed: they end with TimedOut.
    void expire(std::chrono::steady_clock::time_point now);
    // Closes at once: every request on it ends with `why`.
    void close(TransportError why, const std::string& detail);

    std::vector<PendingRequest> takeUnprocessed();
    const std::optional<ProviderResponse>& failureBeforeReady() const {
        return failureBeforeReady_;
    }

  private:
    enum class State { connecting, ready, goingAway, closed };
    struct Stream;

    void onConnected();
    void onHandshake();
    bool startSession();
    void readMore();
    void onRead(const boost::system::error_code& error, std::size_t length);
    // After the session took bytes or wrote: tells the owner, or closes when done.
    void settle();
    void end(TransportError why, const std::string& detail);
    void finishStream(std::int32_t id, std::uint32_t errorCode);

    static int onHeader(nghttp2_session* session, const nghttp2_frame* frame,
                        const std::uint8_t* name, std::size_t nameLength, const std::uint8_t* value,
                        std::size_t valueLength, std::uint8_t flags, void* self);
    static int onDataChunk(nghttp2_session* session, std::uint8_t flags, std::int32_t streamId,
                           const std::uint8_t* data, std::size_t length, void* self);
    static int onFrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* self);
    static int onFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void* self);
    static int onFrameNotSent(nghttp2_session* session, const nghttp2_frame* frame, int error,
                              void* self);
    static int onStreamClose(nghttp2_session* session, std::int32_t streamId,
                             std::uint32_t errorCode, void* self);
    static ssize_t readPayload(nghttp2_session* session, std::int32_t streamId,
                               std::uint8_t* buffer, std::size_t length, std::uint32_t* dataFlags,
                               nghttp2_data_source* source, void* self);

    boost::asio::io_context& io_;
    const PushServiceAddress& address_;
    const std::chrono::milliseconds connectTimeout_;
    Owner& owner_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    boost::asio::steady_timer connectTimer_;
    nghttp2_session* session_ = nullptr;
    State state_ = State::connecting;
    bool changed_ = false;  // for the owner, once the session is done with its bytes
    bool writing_ = false;
    std::optional<std::int32_t> goAwayLastStream_;
    std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::vector<PendingRequest> unprocessed_;
    std::optional<ProviderResponse> failureBeforeReady_;
    std::array<std::uint8_t, 16 * 1024> readBuffer_{};
    std::string writeBuffer_;
};

}  // namespace corvane::relayd
