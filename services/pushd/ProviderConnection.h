#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pushd/Closable.h"
#include "pushd/Environment.h"
#include "pushd/Http2ServerSession.h"
#include "pushd/ServiceState.h"

namespace corvane::pushd {

// The time limits of a provider connection. An empty one is not enforced: today a provider may
// keep a stream open and leave SETTINGS unacknowledged for as long as it likes.
struct ProviderConnectionDeadlines {
    using Duration = std::chrono::steady_clock::duration;

    // From accept to the end of the TLS handshake.
    Duration handshake = std::chrono::seconds(30);
    // For a client refused for want of ALPN h2 to answer TLS close_notify.
    Duration refusal = std::chrono::seconds(5);
    // From accept to the first request with a valid provider token; then GOAWAY.
    std::optional<Duration> authentication;
    // With no open stream and nothing received from the provider; then GOAWAY.
    std::optional<Duration> idleRead;
    // After a GOAWAY of pushd's own, for the provider to finish its streams and read the rest.
    Duration goingAway = std::chrono::seconds(5);
    // From a request's first HEADERS to its answer.
    std::optional<Duration> stream;
    // From sending SETTINGS to the provider's acknowledgement.
    std::optional<Duration> settingsAcknowledgement;
};

// One provider connection: TLS on a TCP socket and its deadlines, carrying the bytes of an
// Http2ServerSession, which does all of HTTP/2. One read and at most one write are under way at
// a time. Lives through shared_from_this while an operation is pending.
class ProviderConnection : public std::enable_shared_from_this<ProviderConnection>,
                           public Closable {
  public:
    static std::shared_ptr<ProviderConnection> create(boost::asio::ip::tcp::socket socket,
                                                      boost::asio::ssl::context& tls,
                                                      ServiceState& state,
                                                      ProviderConnectionDeadlines deadlines = {},
                                                      Environment environment = {});
    ~ProviderConnection() override;
    ProviderConnection(const ProviderConnection&) = delete;
    ProviderConnection& operator=(const ProviderConnection&) = delete;

    void start();
    // Sends GOAWAY, answers the requests already received, then closes.
    void close() override;

  private:
    ProviderConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                       ServiceState& state, ProviderConnectionDeadlines deadlines,
                       Environment environment);

    void onHandshake(const boost::system::error_code& failure);
    void doRead();
    void onRead(const boost::system::error_code& failure, std::size_t size);
    void flush();
    void onWrite(const boost::system::error_code& failure);
    void closeAfter(ProviderConnectionDeadlines::Duration delay);
    void onAuthenticationDeadline(const boost::system::error_code& failure);
    void armIdleCheck(ProviderConnectionDeadlines::Duration delay);
    void onIdleCheck(const boost::system::error_code& failure);
    // Sends GOAWAY with `reason` and closes once the session is done, or when the provider
    // has not finished within the goingAway deadline.
    void goAway(std::string_view reason);
    void closeSocket();
    void refuse();
    // A failure rule's delay: the held answer goes out when the timer fires.
    void holdAnswer(std::int32_t streamId, std::chrono::milliseconds delay);

    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    boost::asio::steady_timer closeTimer_;
    boost::asio::steady_timer authenticationTimer_;
    boost::asio::steady_timer idleTimer_;
    std::vector<std::unique_ptr<boost::asio::steady_timer>> delayTimers_;
    std::chrono::steady_clock::time_point lastReceived_;
    ServiceState& state_;
    ProviderConnectionDeadlines deadlines_;
    Environment environment_;  // that of the address the provider connected to
    std::unique_ptr<Http2ServerSession> session_;
    std::array<std::uint8_t, 16 * 1024> readBuffer_{};
    std::string writeBuffer_;
    bool writing_ = false;
    bool socketClosed_ = false;
    bool closeRequested_ = false;
    bool lingering_ = false;  // the goingAway deadline runs
};

}  // namespace corvane::pushd
