#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devicechannel/DeviceMessages.h"
#include "devicechannel/ServiceMessages.h"
#include "platform/Foundation.h"
#include "wire/WebSocketConnection.h"

namespace corvane {

// The simulated phone's connection to the push service's device channel (a WebSocket over
// verified TLS): it registers the app's topic for the device's token, receives the pushes
// sent to it and acknowledges each, and retires the token when the app is removed. It runs on
// the main io_context; every handler is called there. After a lost connection it reconnects and
// registers again, so that pushes kept for the device while it was away arrive, and a removal
// that pushd has not confirmed goes out again.
class DeviceChannel : public std::enable_shared_from_this<DeviceChannel> {
  public:
    struct Handlers {
        std::function<void(Data deviceToken)> onToken;
        std::function<void(NSError error)> onRegistrationFailure;
        // The pushes as the channel decoded them, their payloads parsed.
        std::function<void(const devicechannel::PushMessage& push)> onPush;
        // Optional: news of pushes that never arrive. A push that expired before the device
        // came back (or could not wait for it), one that waited and gave way to a later one,
        // and one aimed at the device that the provider API refused.
        std::function<void(const devicechannel::PushMessage& push)> onExpired = nullptr;
        std::function<void(const devicechannel::PushMessage& push, const std::string& replacedBy)>
            onReplaced = nullptr;
        std::function<void(const devicechannel::RefusedMessage& refusal)> onRefused = nullptr;
        // Optional: pushd retired the removed app's token (or the device had none).
        std::function<void()> onRemovalDelivered = nullptr;
    };
    struct Options {
        std::string url;  // wss://host:port/path
        std::string deviceId;
        std::string topic;
        // The push service environment the token is issued in (devicechannel::kDevelopment or
        // kProduction).
        std::string environment = devicechannel::kDevelopment;
        std::string extraCaFile;  // Trusted besides the system's authorities; may be empty.
        // A connection can die without a word (a sleeping laptop, a dropped route, a stopped
        // peer). After half of this without a frame from the push service a ping goes out;
        // after all of it the connection counts as dead and is replaced.
        std::chrono::milliseconds deadConnectionTimeout{std::chrono::seconds(30)};
        // The wait before the first new attempt after a lost connection; it doubles with each
        // failed attempt up to the longest.
        std::chrono::milliseconds reconnectDelay{std::chrono::seconds(1)};
        std::chrono::milliseconds longestReconnectDelay{std::chrono::seconds(30)};
    };

    static std::shared_ptr<DeviceChannel> create(boost::asio::io_context& context, Options options,
                                                 Handlers handlers);

    // Asks for the device token; connects first when needed.
    void registerForToken();
    // The app was removed at `removedAtMs` (UNIX milliseconds): pushd retires its token from
    // then on. Registrations still waiting are dropped, and no token is asked for until
    // registerForToken() again. Sent at once, or when a connection is up again; it goes out on
    // every new connection until pushd has answered it. Of removals not yet answered, the
    // first one's time is kept.
    void removeApp(std::int64_t removedAtMs);
    void close();

  private:
    DeviceChannel(boost::asio::io_context& context, Options options, Handlers handlers);
    void connect();
    void onResolved(boost::system::error_code error,
                    boost::asio::ip::tcp::resolver::results_type endpoints);
    void onConnected(boost::system::error_code error);
    void onTlsHandshake(boost::system::error_code error);
    void onWebSocketHandshake(boost::system::error_code error);
    void read();
    void onRead(boost::system::error_code error, std::size_t bytes);
    void handleMessage(const std::string& text);
    void handle(const devicechannel::RegisteredMessage& message);
    void handle(const devicechannel::UnregisteredMessage& message);
    void handle(const devicechannel::PushMessage& message);
    void handle(const devicechannel::ExpiredMessage& message);
    void handle(const devicechannel::ReplacedMessage& message);
    void handle(const devicechannel::RefusedMessage& message);
    void handle(const devicechannel::ErrorMessage& message);
    // What a register or reset sent on this connection waits for: the token for the app, a
    // token the app already has or need not hear of (a renewal after a reconnect, or the
    // registration that names the device before its removal), or the removal's answer.
    enum class Awaited { tokenForApp, quietToken, removal };
    void greet();
    void sendRegistration(Awaited awaited);
    void sendRemoval();
    std::optional<Awaited> takeAwaited();
    void confirmRemoval();
    void send(std::string message);
    void write();
    void onWrite(boost::system::error_code error, std::size_t bytes);
    void fail(const std::string& what, boost::system::error_code error);
    void scheduleReconnect();

    boost::asio::io_context& context_;
    Options options_;
    Handlers handlers_;
    std::string host_;
    std::string port_;
    std::string path_;
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::steady_timer reconnectTimer_;
    std::unique_ptr<wire::TlsWebSocket> socket_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool connecting_ = false;
    bool open_ = false;
    bool bundleRead_ = false;  // the SSL_CERT_FILE bundle, once
    bool writing_ = false;
    bool closed_ = false;
    bool wantsToken_ = false;              // The app asked for a token and was not removed since.
    int tokenRequestsWaiting_ = 0;         // Asked for while no connection was up.
    std::optional<std::int64_t> removal_;  // A removal pushd has not answered yet.
    std::deque<Awaited> awaited_;          // The answers this connection waits for, in order.
    bool identified_ = false;              // This connection's device id was registered.
    std::chrono::milliseconds nextReconnectDelay_;
};

}  // namespace corvane
