#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include "relayd/Http2ClientSession.h"
#include "relayd/PendingRequest.h"
#include "relayd/PushServiceAddress.h"
#include "relayd/TransportError.h"

namespace corvane::relayd {

// One TLS connection to the push service, carrying the bytes of an Http2ClientSession, which
// does all of HTTP/2; driven on the transport's thread alone. It resolves, connects and
// handshakes within the connect timeout, then reads all the time and writes what the session
// has queued, one write at a time. Requests the session hands back, and those it holds when
// the connection ends unprocessed, go back to the owner to go on another connection.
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

    bool connecting() const;
    // Ready and not going away, with fewer streams open than the service allows.
    bool hasRoom() const { return !closed_ && session_ && session_->hasRoom(); }
    bool goingAway() const {
        return !closed_ && session_ && session_->phase() == Http2ClientSession::Phase::goingAway;
    }
    // No request on it.
    bool idle() const { return !session_ || session_->idle(); }

    // Puts the request on a new stream; the bytes go out at the next flush(). Only when
    // hasRoom().
    void submit(PendingRequest pending) { session_->submit(std::move(pending)); }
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
    void onConnected();
    void onHandshake();
    void readMore();
    void onRead(const boost::system::error_code& error, std::size_t length);
    // After the session took bytes or wrote: tells the owner, or closes when done.
    void settle();
    void end(TransportError why, const std::string& detail);

    const PushServiceAddress& address_;
    const std::chrono::milliseconds connectTimeout_;
    Owner& owner_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    boost::asio::steady_timer connectTimer_;
    std::unique_ptr<Http2ClientSession> session_;
    bool closed_ = false;
    bool writing_ = false;
    std::optional<ProviderResponse> failureBeforeReady_;
    std::array<std::uint8_t, 16 * 1024> readBuffer_{};
    std::string writeBuffer_;
};

}  // namespace corvane::relayd
