#include "web/WebShellSocketSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

#include "web/WebShellLog.h"
#include "web/WebShellState.h"

namespace corvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// How long a tab may take to close when the shell stops (the write under way, then the closing
// handshake), so that run() returns soon even when a browser does not answer.
constexpr std::chrono::seconds kStopCloseTimeout{2};

}  // namespace

// socket_ is declared before stopDeadline_, so it is already initialised when the timer takes its
// executor.
WebShellSocketSession::WebShellSocketSession(asio::ip::tcp::socket&& socket,
                                             std::shared_ptr<WebShellState> state)
    : socket_(std::move(socket)), state_(std::move(state)), stopDeadline_(socket_.executor()) {}

void WebShellSocketSession::run(WebShellRequest upgrade) {
    // The HTTP stage's timer no longer applies; the WebSocket keeps its own.
    socket_.lowestLayer().expires_never();
    socket_.setTimeouts(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket_.readMessageMax(state_->limits().maxMessageBytes);
    socket_.text(true);
    socket_.accept(upgrade,
                   beast::bind_front_handler(&WebShellSocketSession::onAccept, shared_from_this()));
}

void WebShellSocketSession::deliver(std::shared_ptr<const std::string> message) {
    // A post never runs inside the caller, so a handler may send to the very client whose message
    // it is handling.
    asio::post(socket_.executor(),
               beast::bind_front_handler(&WebShellSocketSession::onDeliver, shared_from_this(),
                                         std::move(message)));
}

void WebShellSocketSession::shutdown() {
    asio::post(socket_.executor(),
               beast::bind_front_handler(&WebShellSocketSession::onShutdown, shared_from_this()));
}

void WebShellSocketSession::onAccept(boost::system::error_code error) {
    if (error) {
        reportWebShellFailure("websocket accept", error);
        return;
    }
    // Joining comes before the connect event, so that the handler can already send to this id.
    client_ = state_->joinClient(weak_from_this());
    // The shell stopped during the handshake. No id was given, so there is nothing to leave and no
    // event to send.
    if (!client_) {
        abort();
        return;
    }
    state_->notifyConnect(*client_);
    doRead();
}

void WebShellSocketSession::doRead() {
    socket_.read(buffer_,
                 beast::bind_front_handler(&WebShellSocketSession::onRead, shared_from_this()));
}

void WebShellSocketSession::onRead(boost::system::error_code error, std::size_t /*bytes*/) {
    // A read is pending for as long as the socket is open, so every end of the session comes
    // through here exactly once.
    if (error) {
        reportWebShellFailure("websocket read", error);
        stopDeadline_.cancel();
        state_->leaveClient(*client_);
        state_->notifyDisconnect(*client_);
        return;
    }
    if (!socket_.gotText()) {
        if (!closing_) {
            reportWebShellProblem("a client sent a binary message; closing it");
            doClose(websocket::close_code::unknown_data);
        }
    } else if (!closing_) {
        const auto data = buffer_.cdata();
        state_->notifyMessage(*client_, {static_cast<const char*>(data.data()), data.size()});
    }
    buffer_.consume(buffer_.size());
    // A client that sends faster than its answers go out (a script sending in a loop) waits
    // for them with its next message, rather than growing its queue to the bound that takes
    // it for a client that stopped reading.
    if (!closing_ && outgoingBackedUp()) {
        readPaused_ = true;
        return;
    }
    doRead();
}

void WebShellSocketSession::onDeliver(std::shared_ptr<const std::string> message) {
    if (closing_ || stopping_) {
        return;
    }
    const WebShellLimits& limits = state_->limits();
    // An empty queue takes a message of any size. Otherwise both limits apply, and the message
    // being written counts: with maxQueuedBytes at 100 and 80 queued, 20 more bytes fit and 21
    // disconnect the client.
    if (!queue_.empty() && (queue_.size() >= limits.maxQueuedMessages ||
                            queuedBytes_ + message->size() > limits.maxQueuedBytes)) {
        reportWebShellProblem("a client stopped reading its messages; disconnecting it");
        abort();
        return;
    }
    queuedBytes_ += message->size();
    queue_.push_back(std::move(message));
    // A longer queue means that a write is under way, and onWrite() starts the next one. After a
    // failed write the front stays in place, so no new write begins.
    if (queue_.size() == 1) {
        doWrite();
    }
}

void WebShellSocketSession::doWrite() {
    socket_.write(asio::buffer(*queue_.front()),
                  beast::bind_front_handler(&WebShellSocketSession::onWrite, shared_from_this()));
}

void WebShellSocketSession::onWrite(boost::system::error_code error, std::size_t /*bytes*/) {
    if (error) {
        // The pending read sees the same end and finishes the session.
        reportWebShellFailure("websocket write", error);
        resumeReading();
        return;
    }
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (closing_) {
        return;
    }
    if (readPaused_ && !outgoingBackedUp()) {
        resumeReading();
    }
    if (!queue_.empty()) {
        doWrite();
    } else if (stopping_) {
        doClose(websocket::close_code::going_away);
    }
}

void WebShellSocketSession::onShutdown() {
    if (closing_ || stopping_) {
        return;
    }
    stopping_ = true;
    stopDeadline_.expires_after(kStopCloseTimeout);
    stopDeadline_.async_wait([self = shared_from_this()](boost::system::error_code error) {
        // onRead() cancels the wait when the session ends in time, which arrives here as an error;
        // only a real expiry cuts the connection.
        if (!error) {
            self->abort();
        }
    });
    // Replaces the suggested timeouts: the closing handshake gets the short limit, and idle checks
    // and pings are off.
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kStopCloseTimeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    socket_.setTimeouts(timeout);
    // What was sent before the stop still goes out; the close follows the last message.
    if (queue_.empty()) {
        doClose(websocket::close_code::going_away);
    }
}

void WebShellSocketSession::doClose(websocket::close_code code) {
    closing_ = true;
    // The read takes the client's answer to the close, and then ends the session.
    resumeReading();
    socket_.close(code,
                  beast::bind_front_handler(&WebShellSocketSession::onClose, shared_from_this()));
}

void WebShellSocketSession::onClose(boost::system::error_code error) {
    // Only reports; leaving the state is left to onRead().
    reportWebShellFailure("websocket close", error);
}

void WebShellSocketSession::abort() {
    closing_ = true;
    auto& tcp = socket_.lowestLayer();
    boost::system::error_code ignored;
    tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    tcp.close();
    resumeReading();
}

// A quarter of either bound: well before the bound, and room enough that a page's usual burst
// of answers (a state, an inspector update, a composer answer) never pauses its input.
bool WebShellSocketSession::outgoingBackedUp() const {
    const WebShellLimits& limits = state_->limits();
    return queue_.size() >= limits.maxQueuedMessages / 4 ||
           queuedBytes_ >= limits.maxQueuedBytes / 4;
}

void WebShellSocketSession::resumeReading() {
    if (readPaused_) {
        readPaused_ = false;
        doRead();
    }
}

}  // namespace corvane
