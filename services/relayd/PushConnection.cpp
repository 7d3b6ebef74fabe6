/*
 * Drives a connection through a chain of asynchronous steps: resolve, connect, TLS handshake, then
 * a read loop and a write loop that feed the HTTP/2 session. Each handler holds a shared pointer
 * to the connection, so a shared_ptr must own the object before start(), and it lives until its
 * last handler is gone. Failures meet in end(), which closes once and tells the owner; handlers
 * that run afterwards see closed_ and return.
 */
#include "relayd/PushConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <span>
#include <string_view>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include "tls/Alpn.h"
#include "tls/ClientTls.h"

namespace corvane::relayd {

namespace asio = boost::asio;

PushConnection::PushConnection(asio::io_context& io, asio::ssl::context& tls,
                               const PushServiceAddress& address,
                               std::chrono::milliseconds connectTimeout, Owner& owner)
    : address_(address),
      connectTimeout_(connectTimeout),
      owner_(owner),
      resolver_(io),
      stream_(io, tls),
      connectTimer_(io) {}

PushConnection::~PushConnection() = default;

void PushConnection::start() {
    connectTimer_.expires_after(connectTimeout_);
    connectTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        // A timer handler already queued when the timer is cancelled still arrives without an
        // error, so connecting() is asked too; otherwise a connection that has just become ready
        // could be closed as timed out.
        if (!error && self->connecting()) {
            self->end(TransportError::TimedOut, "no connection to the push service in time");
        }
    });
    resolver_.async_resolve(
        address_.host, address_.port,
        [self = shared_from_this()](const boost::system::error_code& error,
                                    const asio::ip::tcp::resolver::results_type& endpoints) {
            // Checked before the error: end() cancels the lookup, and the cancelled handler still
            // runs and must not start a connect on the closed socket.
            if (self->closed_) {
                return;
            }
            if (error) {
                self->end(TransportError::CouldNotConnect,
                          "cannot resolve " + self->address_.host + ": " + error.message());
                return;
            }
            asio::async_connect(self->stream_.lowest_layer(), endpoints,
                                [self](const boost::system::error_code& connectError, const auto&) {
                                    if (self->closed_) {
                                        return;
                                    }
                                    if (connectError) {
                                        self->end(TransportError::CouldNotConnect,
                                                  "cannot connect to " + self->address_.authority +
                                                      ": " + connectError.message());
                                        return;
                                    }
                                    self->onConnected();
                                });
        });
}

void PushConnection::onConnected() {
    // These options only tune the socket, and the connection works without them, so their errors
    // are dropped. With no_delay a small frame goes out at once instead of waiting for earlier
    // data to be acknowledged.
    boost::system::error_code ignored;
    stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
    stream_.lowest_layer().set_option(asio::socket_base::keep_alive(true), ignored);
    // Probes after a minute of silence, then every minute: an idle connection through a NAT or
    // a firewall is found dead before a push needs it.
    const int seconds = 60;
    const int socket = stream_.lowest_layer().native_handle();
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
    if (const auto failure = tls::requireServerName(stream_, address_.host)) {
        end(TransportError::TlsFailure,
            "cannot name the push service for TLS: " + failure.message());
        return;
    }
    stream_.async_handshake(
        asio::ssl::stream_base::client,
        [self = shared_from_this()](const boost::system::error_code& error) {
            if (self->closed_) {
                return;
            }
            if (error) {
                std::string detail = "TLS handshake: " + error.message();
                // The handshake error alone says little about a refused certificate; the verify
                // result names the cause, such as an expired one. It stays X509_V_OK when the
                // handshake failed for another reason, and then nothing is added.
                const long verified = SSL_get_verify_result(self->stream_.native_handle());
                if (verified != X509_V_OK) {
                    detail += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
                }
                self->end(TransportError::TlsFailure, detail);
                return;
            }
            self->onHandshake();
        });
}

void PushConnection::onHandshake() {
    // A TLS handshake can succeed without the two sides agreeing on a protocol, so this is checked
    // before any HTTP/2 bytes are sent.
    if (!tls::agreedOnH2(stream_.native_handle())) {
        end(TransportError::TlsFailure, "the push service did not agree to HTTP/2 (ALPN h2)");
        return;
    }
    auto session = Http2ClientSession::create(address_.authority);
    if (!session) {
        end(TransportError::Other, "cannot start an HTTP/2 session");
        return;
    }
    session_ = std::move(*session);
    // Started once here and then renewed by onRead(), which keeps a single read outstanding. It
    // comes before flush(), which can close the connection.
    readMore();
    flush();
}

// True from construction until the session leaves waitingForSettings, and false once closed. It
// decides both whether the connect timer may still fire in earnest and whether end() records a
// failure before ready.
bool PushConnection::connecting() const {
    return !closed_ &&
           (!session_ || session_->phase() == Http2ClientSession::Phase::waitingForSettings);
}

// Each finished write calls this again, so output queued during a write goes out in the next one.
// Callers may therefore flush after any change without looking at writing_.
void PushConnection::flush() {
    if (writing_ || !session_ || closed_) {
        return;
    }
    auto output = session_->takeOutput();
    if (!output) {
        end(TransportError::ConnectionBroken, "HTTP/2: " + output.error().message);
        return;
    }
    // Kept in a member because asio::buffer only points at the bytes; they must stay unchanged
    // until the write's handler runs, which the writing_ check above ensures.
    writeBuffer_ = std::move(*output);
    if (writeBuffer_.empty()) {
        settle();
        return;
    }
    writing_ = true;
    asio::async_write(
        stream_, asio::buffer(writeBuffer_),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            self->writing_ = false;
            if (self->closed_) {
                return;
            }
            if (error) {
                self->end(TransportError::ConnectionBroken,
                          "writing to the push service: " + error.message());
                return;
            }
            self->flush();
        });
    // Tells the owner of changes without waiting for the write. With writing_ set, a connection
    // that is going away is not closed here but by the flush() after the write, once no output is
    // left.
    settle();
}

void PushConnection::readMore() {
    stream_.async_read_some(
        asio::buffer(readBuffer_),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
            self->onRead(error, length);
        });
}

void PushConnection::onRead(const boost::system::error_code& error, std::size_t length) {
    if (closed_) {
        return;
    }
    if (error) {
        end(TransportError::ConnectionBroken,
            error == asio::error::eof || error == asio::ssl::error::stream_truncated
                ? "the push service closed the connection"
                : "reading from the push service: " + error.message());
        return;
    }
    if (auto received = session_->receive(std::span(readBuffer_.data(), length)); !received) {
        end(TransportError::ConnectionBroken, "HTTP/2: " + received.error().message);
        return;
    }
    // The check at the top predates receive(). If the connection was closed in the meantime, no
    // new read may start on it.
    if (closed_) {
        return;
    }
    // The service's limits are known: the connect timeout no longer applies.
    if (!connecting()) {
        connectTimer_.cancel();
    }
    // The read is started first because flush() may end the connection; a read begun after that
    // would use a closed socket.
    readMore();
    flush();
}

// Needs a session, which flush() has checked. A connection going away is closed only when it is
// idle and its last bytes are written; the owner then hears connectionEnded() instead of
// connectionChanged().
void PushConnection::settle() {
    if (goingAway() && session_->idle() && !writing_) {
        end(TransportError::ConnectionBroken, "the push service is going away");
        return;
    }
    if (session_->takeChanged() || session_->hasUnprocessed()) {
        owner_.connectionChanged(*this);
    }
}

void PushConnection::expire(std::chrono::steady_clock::time_point now) {
    if (!session_ || closed_) {
        return;
    }
    // Expired streams leave output behind for the service, so it is written now rather than at the
    // next read or submit.
    if (session_->expire(now)) {
        flush();
    }
}

void PushConnection::close(TransportError why, const std::string& detail) {
    end(why, detail);
}

// Works after the close as well: end() keeps the session, so the owner can collect these requests
// from within connectionEnded().
std::vector<PendingRequest> PushConnection::takeUnprocessed() {
    return session_ ? session_->takeUnprocessed() : std::vector<PendingRequest>{};
}

void PushConnection::end(TransportError why, const std::string& detail) {
    if (closed_) {
        return;
    }
    // Must be read before closed_ is set, since connecting() is false on a closed connection and
    // each early failure would then pass for a late one.
    const bool wasReady = !connecting();
    // Set before anything below calls out, so that a close() from a completion or from the owner
    // returns at once. The handlers cancelled below run later and stop at the same flag.
    closed_ = true;
    boost::system::error_code ignored;
    connectTimer_.cancel();
    resolver_.cancel();
    stream_.lowest_layer().close(ignored);
    if (!wasReady) {
        failureBeforeReady_ = failed(why, detail);
    }
    // A request the service never saw may go on another connection; the others end here.
    if (session_) {
        session_->abandon(why, detail);
    }
    // Comes last: by now the failure is recorded and the session has sorted its requests, both of
    // which the owner may ask for. No member is touched after the call.
    owner_.connectionEnded(*this);
}

}  // namespace corvane::relayd
