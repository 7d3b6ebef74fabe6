#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "devicechannel/DeviceMessages.h"
#include "pushd/Closable.h"
#include "pushd/DeliveryHub.h"
#include "pushd/RefusalPacer.h"
#include "pushd/ServiceState.h"
#include "wire/WebSocketConnection.h"

namespace corvane::pushd {

// One device on the device channel: a WebSocket over TLS carrying JSON text messages. One
// writer (a send queue); lives through shared_from_this while an operation is pending.
class DeviceSession : public std::enable_shared_from_this<DeviceSession>,
                      public DeviceLink,
                      public Closable {
  public:
    // A connection that has not registered `registrationDeadline` after accept is closed.
    static std::shared_ptr<DeviceSession> create(boost::asio::ip::tcp::socket socket,
                                                 boost::asio::ssl::context& tls,
                                                 ServiceState& state,
                                                 std::chrono::milliseconds registrationDeadline);

    void start();
    void sendPush(const Notification& notification, PushOrigin origin) override;
    void sendExpired(const Notification& notification, PushOrigin origin) override;
    void sendReplaced(const Notification& notification, const std::string& replacedBy) override;
    void sendRefusal(const Refusal& refusal) override;
    // Closes the WebSocket ("going away") once the queued messages are out.
    void close() override;

  private:
    DeviceSession(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                  ServiceState& state, std::chrono::milliseconds registrationDeadline);

    void onTlsHandshake(const boost::system::error_code& failure);
    void onAccept(const boost::system::error_code& failure);
    void doRead();
    void onRead(const boost::system::error_code& failure, std::size_t size);
    void handle(const std::string& text);
    void handle(const devicechannel::RegisterMessage& message);
    void handle(const devicechannel::AckMessage& message);
    void handle(const devicechannel::ResetMessage& message);
    void onRegistered(const devicechannel::RegisterMessage& message,
                      const DeviceRegistry::Issued& issued);
    void onReset(const std::string& topic, const DeviceRegistry::Reset& reset);
    void resumeReading();
    void sendError(std::string reason);
    void send(std::string text);
    void armRefusalTimer();
    void onRefusalTimer(const boost::system::error_code& failure);
    void doWrite();
    void onWrite(const boost::system::error_code& failure);
    void armRegistrationTimer(std::chrono::milliseconds delay);
    void onRegistrationDeadline(const boost::system::error_code& failure);
    void doClose(boost::beast::websocket::close_reason reason);
    void finish();

    wire::TlsWebSocket socket_;
    boost::beast::flat_buffer readBuffer_;
    std::deque<std::string> sendQueue_;
    std::size_t queuedBytes_ = 0;  // the memory of the texts in sendQueue_
    ServiceState& state_;
    std::chrono::milliseconds registrationDeadline_;
    // The registration deadline, then the wait for the device to answer that close.
    boost::asio::steady_timer registrationTimer_;
    // Refusals anyone could have caused wait here for their turn.
    RefusalPacer refusalPacer_;
    boost::asio::steady_timer refusalTimer_;
    bool refusalTimerArmed_ = false;
    std::string clientAddress_;
    std::string deviceId_;     // set by the first registration; one device per connection
    std::string environment_;  // as the device id: the first registration's, for its resets
    std::set<std::string> registeredTopics_;  // counted against the connection's limit
    // A register or reset waits for the state file: the next message is read only after its
    // answer, so that answers keep the messages' order and one connection has one write
    // pending at most.
    bool awaitingState_ = false;
    bool readPaused_ = false;
    bool accepted_ = false;
    bool closing_ = false;
    bool finished_ = false;
};

}  // namespace corvane::pushd
