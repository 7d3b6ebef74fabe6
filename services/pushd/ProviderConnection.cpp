/*
 * Carries one provider's connection from the TLS handshake to the closed socket, moving bytes
 * between the socket and an Http2ServerSession. After the handshake, received bytes go into the
 * session, and flush writes what the session has queued, one write at a time. Timers bound the
 * handshake, authentication, idleness and the goodbye, and one more runs for each delayed answer.
 * Pending reads and writes hold a shared_ptr that keeps the object alive, while timers hold only a
 * weak one. The paths that end a connection meet in closeSocket.
 */
#include "pushd/ProviderConnection.h"

#include <boost/asio/write.hpp>

#include "pushd/Log.h"
#include "tls/Alpn.h"

namespace corvane::pushd {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The object must be owned by a shared_ptr before start runs, because start calls
// shared_from_this.
std::shared_ptr<ProviderConnection> ProviderConnection::create(
    tcp::socket socket, ssl::context& tls, ServiceState& state,
    ProviderConnectionDeadlines deadlines, Environment environment) {
    return std::shared_ptr<ProviderConnection>(
        new ProviderConnection(std::move(socket), tls, state, deadlines, environment));
}

ProviderConnection::ProviderConnection(tcp::socket socket, ssl::context& tls, ServiceState& state,
                                       ProviderConnectionDeadlines deadlines,
                                       Environment environment)
    : stream_(std::move(socket), tls),
      closeTimer_(stream_.get_executor()),
      authenticationTimer_(stream_.get_executor()),
      idleTimer_(stream_.get_executor()),
      state_(state),
      deadlines_(deadlines),
      environment_(environment) {}

ProviderConnection::~ProviderConnection() = default;

void ProviderConnection::start() {
    // closeTimer_ serves the handshake first and is reused later for a refusal and for going away.
    closeAfter(deadlines_.handshake);
    if (deadlines_.authentication) {
        // This time runs from start, so the handshake uses up part of it.
        authenticationTimer_.expires_after(*deadlines_.authentication);
        authenticationTimer_.async_wait(
            [weak = weak_from_this()](const boost::system::error_code& failure) {
                if (const auto self = weak.lock()) {
                    self->onAuthenticationDeadline(failure);
                }
            });
    }
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](const boost::system::error_code& failure) {
                                self->onHandshake(failure);
                            });
}

void ProviderConnection::onHandshake(const boost::system::error_code& failure) {
    // The handshake deadline may have closed the socket while this successful result was already
    // queued, so the flag is checked as well as the error.
    if (failure || socketClosed_) {
        closeSocket();
        return;
    }
    // Without this the handshake deadline would later close a working connection.
    closeTimer_.cancel();
    if (!tls::agreedOnH2(stream_.native_handle())) {
        refuse();
        return;
    }
    auto session = Http2ServerSession::create(state_, environment_);
    if (!session) {
        logLine("provider connection failed: " + session.error().message);
        closeSocket();
        return;
    }
    session_ = std::move(*session);
    // A plain this is enough, since the session belongs to this object. A shared_ptr here would
    // form a cycle and keep both alive forever.
    session_->scheduleDelaysWith([this](std::int32_t streamId, std::chrono::milliseconds delay) {
        holdAnswer(streamId, delay);
    });
    // One line per connection, so that a relay's connection reuse can be seen from outside.
    boost::system::error_code ignored;
    // If the peer is already gone, the error overload leaves a default endpoint to log instead of
    // throwing.
    const auto peer = stream_.lowest_layer().remote_endpoint(ignored);
    logLine("provider connection from " + peer.address().to_string() + ":" +
            std::to_string(peer.port()));
    // Armed only now that session_ is set, because onIdleCheck uses it without a check.
    if (deadlines_.idleRead) {
        lastReceived_ = std::chrono::steady_clock::now();
        armIdleCheck(*deadlines_.idleRead);
    }
    if (closeRequested_) {
        close();
    }
    // Flushing before the first read sends what the session already has queued without waiting for
    // the client.
    flush();
    doRead();
}

void ProviderConnection::onAuthenticationDeadline(const boost::system::error_code& failure) {
    if (failure || socketClosed_ || (session_ && session_->authenticated())) {
        return;
    }
    if (!session_) {
        closeSocket();  // still in the TLS handshake: no HTTP/2 to say goodbye with
        return;
    }
    goAway("MissingProviderToken");
}

// One timer per connection, moved on only when it fires, instead of one restart per read.
void ProviderConnection::armIdleCheck(ProviderConnectionDeadlines::Duration delay) {
    idleTimer_.expires_after(delay);
    idleTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& failure) {
        if (const auto self = weak.lock()) {
            self->onIdleCheck(failure);
        }
    });
}

void ProviderConnection::onIdleCheck(const boost::system::error_code& failure) {
    if (failure || socketClosed_ || session_->goingAway()) {
        return;
    }
    const auto idle = *deadlines_.idleRead;
    const auto quiet = std::chrono::steady_clock::now() - lastReceived_;
    // With a limit of 120 s and the last bytes at 90 s, the check at 120 s finds 30 s of quiet and
    // waits 90 s more, until 210 s.
    if (quiet < idle) {
        armIdleCheck(idle - quiet);
    } else if (session_->openStreams() > 0) {
        armIdleCheck(idle);  // a request under way is not idleness
    } else {
        goAway("IdleTimeout");
    }
}

void ProviderConnection::holdAnswer(std::int32_t streamId, std::chrono::milliseconds delay) {
    // Each timer sits behind a pointer, so its address, by which the handler finds it again, stays
    // the same while others come and go.
    auto& timer = delayTimers_.emplace_back(
        std::make_unique<asio::steady_timer>(stream_.get_executor(), delay));
    timer->async_wait([weak = weak_from_this(), waiting = timer.get(),
                       streamId](const boost::system::error_code& failure) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // The timer is removed before anything else, so cancelled waits clean up after themselves
        // too. waiting is only compared, not dereferenced.
        std::erase_if(self->delayTimers_, [&](const auto& each) { return each.get() == waiting; });
        if (failure || self->socketClosed_) {
            return;
        }
        self->session_->answerHeld(streamId);
        self->flush();
    });
}

// Needs a session, so callers deal with a connection still in its handshake first.
void ProviderConnection::goAway(std::string_view reason) {
    session_->shutdown(reason);
    flush();
}

// The provider API speaks only HTTP/2: a client that did not ask for it by ALPN is told so by
// TLS close_notify instead of an answer.
void ProviderConnection::refuse() {
    logLine("refused a provider connection without HTTP/2 (ALPN h2)");
    // Bounds the wait for a client that does not answer the TLS shutdown.
    closeAfter(deadlines_.refusal);
    stream_.async_shutdown(
        [self = shared_from_this()](const boost::system::error_code&) { self->closeSocket(); });
}

void ProviderConnection::closeAfter(ProviderConnectionDeadlines::Duration delay) {
    // Setting a new expiry cancels the wait already pending, whose handler then sees an error and
    // does nothing. Only the latest deadline counts.
    closeTimer_.expires_after(delay);
    closeTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& failure) {
        const auto self = weak.lock();
        if (!failure && self) {
            self->closeSocket();
        }
    });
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
    lastReceived_ = std::chrono::steady_clock::now();
    // A failure does not close the socket here. The flush below still sends what the session has
    // queued and closes when the session is done.
    if (auto received = session_->receive(std::span(readBuffer_.data(), size)); !received) {
        logLine("provider connection failed: " + received.error().message);
    }
    flush();
    if (!socketClosed_ && session_->wantsRead()) {
        doRead();
    }
}

void ProviderConnection::flush() {
    if (socketClosed_ || !session_) {
        return;
    }
    // Tested before writing_, so a drop takes effect even while a write is under way.
    if (session_->dropRequested()) {
        closeSocket();  // a failure rule's close: no answer, no TLS goodbye
        return;
    }
    // Only one write may run on the stream at a time. Output queued meanwhile is not lost, because
    // onWrite calls flush again.
    if (writing_) {
        return;
    }
    // lingering_ lets this happen once. Otherwise each later flush would push the deadline back.
    if (session_->goingAway() && !lingering_) {
        // Whoever sent the GOAWAY, a provider that neither finishes nor reads is not waited
        // for beyond this.
        lingering_ = true;
        closeAfter(deadlines_.goingAway);
    }
    auto output = session_->takeOutput();
    if (!output) {
        closeSocket();
        return;
    }
    if (output->empty()) {
        // Asked only when no output is left, so the last frames are written before the socket
        // closes.
        if (session_->finished()) {
            closeSocket();
        }
        return;
    }
    // The bytes must stay in place until onWrite, so they live in a member that writing_ keeps
    // from being replaced.
    writeBuffer_ = std::move(*output);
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
    if (!session_) {
        closeSocket();  // still in the TLS handshake
        return;
    }
    // Stopping waits for no failure rule's delay.
    session_->answerAllHeld();
    goAway("Shutdown");
}

// Safe to call more than once: the flag makes later calls return at once, and pending handlers
// that check it stop there.
void ProviderConnection::closeSocket() {
    if (socketClosed_) {
        return;
    }
    socketClosed_ = true;
    closeTimer_.cancel();
    authenticationTimer_.cancel();
    idleTimer_.cancel();
    // Cancelling only queues the handlers, so the timers they erase do not vanish from under this
    // loop.
    for (const auto& timer : delayTimers_) {
        timer->cancel();
    }
    // Errors are dropped because the peer may already have closed its side.
    boost::system::error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
}

}  // namespace corvane::pushd
