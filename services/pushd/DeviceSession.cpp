#include "pushd/DeviceSession.h"

#include <algorithm>
#include <boost/beast/core/buffers_to_string.hpp>

#include "devicechannel/ServiceMessages.h"
#include "logtext/LogText.h"
#include "pushd/FreedMemory.h"
#include "pushd/Log.h"
#include "pushd/UnixTime.h"

namespace corvane::pushd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using devicechannel::AckMessage;
using devicechannel::ErrorMessage;
using devicechannel::ExpiredMessage;
using devicechannel::PushMessage;
using devicechannel::RefusedMessage;
using devicechannel::RegisteredMessage;
using devicechannel::RegisterMessage;
using devicechannel::ReplacedMessage;
using devicechannel::ResetMessage;
using devicechannel::UnregisteredMessage;

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// For a device closed for not registering to answer the close.
constexpr auto kRefusedCloseTimeout = std::chrono::seconds(5);
constexpr std::size_t kMaxMessageSize = 64 * 1024;
// A device that falls this far behind is disconnected; its latest push stays stored. The bytes
// (the texts' memory) bound what a device that stops reading costs pushd (4096 of the largest
// messages would be over 20 MiB): 4 MiB is some 800 of the largest pushes on top of what the
// socket holds, far more than a device that reads ever has waiting.
constexpr std::size_t kMaxQueuedMessages = 4096;
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// A backlog this large, let go, is handed back to the system at once.
constexpr std::size_t kReturnedBacklogBytes = 1024 * 1024;

}  // namespace

// The constructor is private, out of reach of std::make_shared, hence the plain new. Nothing runs
// yet: start() needs shared_from_this(), which works only once a shared_ptr owns the session.
std::shared_ptr<DeviceSession> DeviceSession::create(
    tcp::socket socket, asio::ssl::context& tls, ServiceState& state,
    std::chrono::milliseconds registrationDeadline) {
    return std::shared_ptr<DeviceSession>(
        new DeviceSession(std::move(socket), tls, state, registrationDeadline));
}

DeviceSession::DeviceSession(tcp::socket socket, asio::ssl::context& tls, ServiceState& state,
                             std::chrono::milliseconds registrationDeadline)
    : socket_(std::move(socket), tls),
      state_(state),
      registrationDeadline_(registrationDeadline),
      registrationTimer_(socket_.executor()),
      refusalTimer_(socket_.executor()) {
    boost::system::error_code failure;
    const auto peer = socket_.lowestLayer().socket().remote_endpoint(failure);
    clientAddress_ = failure ? std::string() : peer.address().to_string();
}

// The registration deadline counts from here, so time spent in both handshakes uses it up too.
void DeviceSession::start() {
    armRegistrationTimer(registrationDeadline_);
    socket_.lowestLayer().expires_after(kHandshakeTimeout);
    socket_.tlsHandshake(asio::ssl::stream_base::server,
                         [self = shared_from_this()](const boost::system::error_code& failure) {
                             self->onTlsHandshake(failure);
                         });
}

void DeviceSession::onTlsHandshake(const boost::system::error_code& failure) {
    if (failure || closing_) {
        finish();
        return;
    }
    // From here the WebSocket's own timeouts apply: handshake, idle with pings.
    socket_.lowestLayer().expires_never();
    // Beast's WebSocket timeouts must not run together with the TCP stream's own expiry, which is
    // why that is switched off first.
    socket_.setTimeouts(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.readMessageMax(kMaxMessageSize);
    socket_.decorateResponse([](websocket::response_type& response) {
        response.set(beast::http::field::server, "pushd");
    });
    socket_.accept(
        [self = shared_from_this()](const boost::system::error_code& e) { self->onAccept(e); });
}

void DeviceSession::onAccept(const boost::system::error_code& failure) {
    if (failure) {
        finish();
        return;
    }
    // From now on a close frame can be sent; close() and the registration deadline look at this
    // flag to choose between that and dropping the socket.
    accepted_ = true;
    if (closing_) {
        doClose(websocket::close_code::going_away);
        return;
    }
    doRead();
}

void DeviceSession::doRead() {
    socket_.read(readBuffer_,
                 [self = shared_from_this()](const boost::system::error_code& failure,
                                             std::size_t size) { self->onRead(failure, size); });
}

// One turn of the read loop. It ends in one of three ways: the session is finished, reading is
// paused for the registry, or the next read starts.
void DeviceSession::onRead(const boost::system::error_code& failure, std::size_t /*size*/) {
    if (failure) {
        // Closed by the device, a protocol error (invalid UTF-8, a message over the size
        // limit), or a timeout: Beast has already answered what it could.
        finish();
        return;
    }
    if (!socket_.gotText()) {
        sendError("BadMessage");
    } else {
        try {
            handle(beast::buffers_to_string(readBuffer_.data()));
        } catch (const std::exception& error) {
            logLine(std::string("a device message failed: ") + error.what());
            // The handlers set awaitingState_ before they call the registry, so an exception from
            // there would leave the loop paused with no callback to wake it.
            awaitingState_ = false;
            sendError("InternalError");
        }
    }
    // A read appends to the buffer, so without this the next message would be parsed with this one
    // in front of it.
    readBuffer_.consume(readBuffer_.size());
    if (finished_) {
        return;
    }
    // The registry may have answered inside handle(); then the flag is already false and reading
    // goes on below. Otherwise readPaused_ tells resumeReading() that it has to start the next
    // read itself.
    if (awaitingState_) {
        readPaused_ = true;
        return;
    }
    doRead();
}

// Last step of onRegistered() and onReset(), on success and on failure alike; skipping it would
// leave the connection deaf. It starts a read only if onRead() really paused, since two reads at
// once are not allowed on a Beast stream.
void DeviceSession::resumeReading() {
    awaitingState_ = false;
    if (!readPaused_) {
        return;  // answered before onRead returned; it reads on
    }
    readPaused_ = false;
    // While closing, Beast's close reads on its own.
    if (!finished_ && !closing_) {
        doRead();
    }
}

void DeviceSession::handle(const std::string& text) {
    const auto message = devicechannel::parseDeviceMessage(text);
    if (!message) {
        sendError(message.error().reason);
        return;
    }
    // The overload is chosen by the message's type, so each alternative of the parsed variant
    // needs its own handle().
    std::visit([this](const auto& alternative) { handle(alternative); }, *message);
}

void DeviceSession::handle(const RegisterMessage& message) {
    if (!deviceId_.empty() && deviceId_ != message.deviceId) {
        sendError("DeviceIdChanged");
        return;
    }
    // A device is in one environment; a reset names no environment, so a connection keeps one.
    if (!environment_.empty() && environment_ != message.environment) {
        sendError("EnvironmentChanged");
        return;
    }
    // Over a limit the device hears why, and keeps what it registered: the refusal costs
    // nothing, whereas closing would also cut off its pushes.
    if (!registeredTopics_.contains(message.topic) &&
        registeredTopics_.size() >= state_.limits.topicsPerConnection()) {
        sendError("TooManyTopics");
        return;
    }
    if (deviceId_.empty() && !state_.limits.admitDevice(clientAddress_, message.deviceId)) {
        sendError("TooManyDevices");
        return;
    }
    awaitingState_ = true;
    state_.devices.registerDevice(
        message.deviceId, message.topic, message.environment,
        [self = shared_from_this(), message](const DeviceRegistry::Issued& issued) {
            self->onRegistered(message, issued);
        });
}

void DeviceSession::onRegistered(const RegisterMessage& message,
                                 const DeviceRegistry::Issued& issued) {
    try {
        if (!issued.error.empty()) {
            logLine("cannot issue a device token: " + issued.error);
            sendError("InternalError");
        } else {
            if (deviceId_.empty()) {
                registrationTimer_.cancel();
            }
            deviceId_ = message.deviceId;
            environment_ = message.environment;
            registeredTopics_.insert(message.topic);
            send(toText(RegisteredMessage{message.topic, issued.deviceToken}));
            // After "registered", so that a stored push follows the token it was sent to.
            if (!finished_) {
                state_.hub.connect(issued.deviceToken, shared_from_this(), Clock::now());
            }
        }
    } catch (const std::exception& error) {
        logLine(std::string("a device registration failed: ") + error.what());
    }
    resumeReading();
}

// Gets no reply and leaves awaitingState_ alone, so the next message is read at once.
void DeviceSession::handle(const AckMessage& message) {
    state_.hub.acknowledge(this, message.apnsId);
}

void DeviceSession::handle(const ResetMessage& message) {
    if (deviceId_.empty()) {
        sendError("NotRegistered");
        return;
    }
    // A device that let its token go while away (its app removed offline) says when; never later
    // than now, so that a token is not left deliverable for a while.
    const auto now = unixMilliseconds(Clock::now());
    const auto at = message.unregisteredAt ? std::min(*message.unregisteredAt, now) : now;
    awaitingState_ = true;
    state_.devices.resetDevice(
        deviceId_, message.topic, environment_, at,
        [self = shared_from_this(), topic = message.topic](const DeviceRegistry::Reset& reset) {
            self->onReset(topic, reset);
        });
}

// Without a previous token the device gets the same NotRegistered as a connection that never
// registered. The hub forgets a retired token before the device is told of it.
void DeviceSession::onReset(const std::string& topic, const DeviceRegistry::Reset& reset) {
    try {
        if (!reset.error.empty()) {
            logLine("cannot reset a device token: " + reset.error);
            sendError("InternalError");
        } else if (!reset.previousToken) {
            sendError("NotRegistered");
        } else {
            state_.hub.forget(*reset.previousToken);
            send(toText(UnregisteredMessage{topic, *reset.previousToken}));
        }
    } catch (const std::exception& error) {
        logLine(std::string("a device reset failed: ") + error.what());
    }
    resumeReading();
}

namespace {

// One shape for pushes, expiries and replacements; `stored` tells the device whether the
// notification came out of storage.
PushMessage pushMessageOf(const Notification& notification, bool stored) {
    return PushMessage{.apnsId = notification.apnsId,
                       .topic = notification.topic,
                       .pushType = notification.pushType,
                       .priority = notification.priority,
                       .expiration = notification.expiration,
                       .collapseId = notification.collapseId,
                       .payload = notification.payload,
                       .acceptedAtMs = notification.acceptedAtMs,
                       .stored = stored};
}

}  // namespace

void DeviceSession::sendPush(const Notification& notification, PushOrigin origin) {
    send(toText(pushMessageOf(notification, origin == PushOrigin::stored)));
}

void DeviceSession::sendExpired(const Notification& notification, PushOrigin origin) {
    send(toText(ExpiredMessage{pushMessageOf(notification, origin == PushOrigin::stored)}));
}

// Takes no origin, unlike its neighbours: a replaced notification is always reported as stored.
void DeviceSession::sendReplaced(const Notification& notification, const std::string& replacedBy) {
    send(toText(ReplacedMessage{pushMessageOf(notification, true), replacedBy}));
}

void DeviceSession::sendRefusal(const Refusal& refusal) {
    if (!refusal.unauthenticated) {
        send(toText(refusal));
        return;
    }
    if (const auto now = refusalPacer_.admit(refusal, std::chrono::steady_clock::now())) {
        send(toText(*now));
    } else {
        armRefusalTimer();
    }
}

void DeviceSession::armRefusalTimer() {
    const auto next = refusalPacer_.nextRelease();
    if (refusalTimerArmed_ || !next || finished_) {
        return;
    }
    refusalTimerArmed_ = true;
    refusalTimer_.expires_at(*next);
    refusalTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& failure) {
        if (const auto self = weak.lock()) {
            self->onRefusalTimer(failure);
        }
    });
}

void DeviceSession::onRefusalTimer(const boost::system::error_code& failure) {
    refusalTimerArmed_ = false;
    if (failure || finished_) {
        return;
    }
    for (const auto& refusal : refusalPacer_.release(std::chrono::steady_clock::now())) {
        send(toText(refusal));
    }
    armRefusalTimer();
}

void DeviceSession::sendError(std::string reason) {
    send(toText(ErrorMessage{std::move(reason)}));
}

void DeviceSession::send(std::string text) {
    if (finished_ || closing_) {
        return;
    }
    if (sendQueue_.size() >= kMaxQueuedMessages ||
        queuedBytes_ + text.capacity() > kMaxQueuedBytes) {
        logLine("device " + logtext::escapedField(deviceId_) + " from " + clientAddress_ +
                " fell behind: " + std::to_string(sendQueue_.size()) + " messages (" +
                std::to_string(queuedBytes_) + " bytes) waiting; closing its connection");
        finish();
        return;
    }
    queuedBytes_ += text.capacity();
    sendQueue_.push_back(std::move(text));
    if (sendQueue_.size() == 1) {
        doWrite();
    }
}

void DeviceSession::doWrite() {
    socket_.text(true);
    // The buffer refers to the queued string without copying it, so the front stays in place until
    // onWrite(); appending to a deque does not move its elements.
    socket_.write(asio::buffer(sendQueue_.front()),
                  [self = shared_from_this()](const boost::system::error_code& failure,
                                              std::size_t) { self->onWrite(failure); });
}

void DeviceSession::onWrite(const boost::system::error_code& failure) {
    if (failure) {
        finish();
        return;
    }
    queuedBytes_ -= sendQueue_.front().capacity();
    sendQueue_.pop_front();
    if (!sendQueue_.empty()) {
        doWrite();
    } else if (closing_) {
        doClose(websocket::close_code::going_away);
    }
}

void DeviceSession::close() {
    if (closing_ || finished_) {
        return;
    }
    closing_ = true;
    // Before the WebSocket handshake there is nothing to close politely; after it, the writer
    // drains first so that the close frame never overlaps a write.
    if (!accepted_) {
        finish();
        return;
    }
    if (sendQueue_.empty()) {
        doClose(websocket::close_code::going_away);
    }
}

// The weak pointer keeps a waiting timer from holding a finished session alive.
void DeviceSession::armRegistrationTimer(std::chrono::milliseconds delay) {
    registrationTimer_.expires_after(delay);
    registrationTimer_.async_wait(
        [weak = weak_from_this()](const boost::system::error_code& failure) {
            if (const auto self = weak.lock()) {
                self->onRegistrationDeadline(failure);
            }
        });
}

// Serves two waits: the registration deadline, then the 5 seconds allowed for answering the
// refusal. A cancelled wait arrives as a failure and is ignored. If close() is still waiting for
// the device when the deadline passes, the session ends here as well.
void DeviceSession::onRegistrationDeadline(const boost::system::error_code& failure) {
    if (failure || finished_) {
        return;
    }
    if (closing_) {
        finish();  // the device did not answer the close below in time
        return;
    }
    if (!accepted_ || !sendQueue_.empty()) {
        // Before the WebSocket handshake, or with a write under way that the close frame must
        // not overlap: nothing polite to say.
        finish();
        return;
    }
    closing_ = true;
    doClose({websocket::close_code::policy_error, "not registered in time"});
    armRegistrationTimer(kRefusedCloseTimeout);
}

// Call only with no write pending. The session ends whether or not the close handshake succeeded.
void DeviceSession::doClose(websocket::close_reason reason) {
    socket_.close(
        reason, [self = shared_from_this()](const boost::system::error_code&) { self->finish(); });
}

void DeviceSession::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    registrationTimer_.cancel();
    refusalTimer_.cancel();
    state_.hub.disconnect(this);
    // The message being written stays until its write ends (in an error now); the backlog behind
    // it goes at once, not when the last handler lets the session go.
    if (sendQueue_.size() > 1) {
        const auto backlog = queuedBytes_;
        sendQueue_.erase(std::next(sendQueue_.begin()), sendQueue_.end());
        sendQueue_.shrink_to_fit();
        queuedBytes_ = sendQueue_.front().capacity();
        if (backlog >= kReturnedBacklogBytes) {
            returnFreedMemory();
        }
    }
    boost::system::error_code ignored;
    socket_.lowestLayer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket_.lowestLayer().close();
}

}  // namespace corvane::pushd
