/*
 * Runs one connection as a chain of asynchronous steps: wait for a first byte, read the request,
 * call the handler, write the response, then start over or close. A handler can leave this loop by
 * holding the connection for a later answer or by turning it into a stream, whose bytes queue in
 * an outbox. Each pending operation's callback holds a shared pointer that keeps the session
 * alive. The state flags have no lock; run() and stop() dispatch to the executor themselves.
 */
#include "httpserver/HttpSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <utility>

namespace corvane::httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

HttpSession::HttpSession(asio::ip::tcp::socket&& socket,
                         std::shared_ptr<const HttpServerSettings> settings,
                         std::shared_ptr<const RequestHandler> handler)
    : connection_(std::move(socket)),
      heartbeat_(connection_.executor()),
      settings_(std::move(settings)),
      handler_(std::move(handler)) {}

void HttpSession::run() {
    asio::dispatch(connection_.executor(), [self = shared_from_this()] { self->read(); });
}

void HttpSession::stop() {
    asio::dispatch(connection_.executor(), [self = shared_from_this()] {
        self->stopping_ = true;
        // Neither flag is set while a handler works on an ordinary answer or its response is being
        // written; then respond()'s completion sees stopping_ and closes.
        if (self->reading_ || self->held_) {
            self->close();
        }
    });
}

void HttpSession::read() {
    if (stopping_ || closed_) {
        close();
        return;
    }
    reading_ = true;
    answered_ = false;
    // A Beast parser takes a single message, so each request gets a new one, and references from
    // request() to the old one end here.
    parser_.emplace();
    parser_->body_limit(settings_->maxBodyBytes);
    parser_->header_limit(static_cast<std::uint32_t>(settings_->maxHeaderBytes));
    if (connection_.bufferedBytes() > 0) {
        // A pipelined request is already here.
        readRestOfRequest();
        return;
    }
    // The wait for a request and the request itself are timed apart: once it has begun it must
    // be in within its own time-out, however slowly its bytes trickle in.
    connection_.lowest().expires_after(settings_->idleTimeout);
    connection_.readSomeIntoBuffer(
        settings_->firstReadBytes,
        beast::bind_front_handler(&HttpSession::onFirstBytes, shared_from_this()));
}

void HttpSession::onFirstBytes(boost::system::error_code error, std::size_t) {
    if (error || stopping_) {
        reading_ = false;
        close();
        return;
    }
    readRestOfRequest();
}

void HttpSession::readRestOfRequest() {
    connection_.lowest().expires_after(settings_->requestTimeout);
    connection_.readRequest(*parser_,
                            beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
}

void HttpSession::onRead(boost::system::error_code error, std::size_t) {
    reading_ = false;
    if (error == http::error::body_limit && settings_->bodyTooLarge && !stopping_) {
        // The rest of the body is still unread, so the connection cannot carry another request.
        // The handler is skipped, and answered_ is set in its stead.
        keepAlive_ = false;
        answered_ = true;
        respond(*settings_->bodyTooLarge);
        return;
    }
    if (error || stopping_) {
        close();
        return;
    }
    // Set before the handler runs, because answerLater() overrides it with false.
    keepAlive_ = parser_->get().keep_alive();
    (*handler_)(shared_from_this());
}

void HttpSession::answer(HttpAnswer answer) {
    if (answered_ || closed_) {
        return;
    }
    answered_ = true;
    respond(std::move(answer));
}

void HttpSession::respond(HttpAnswer answer) {
    const bool keepAlive = keepAlive_ && !stopping_;
    response_ = {answer.status, parser_->get().version()};
    response_.set(http::field::server, settings_->serverName);
    response_.set(http::field::content_type, answer.contentType);
    response_.set(http::field::cache_control, "no-store");
    if (!answer.allow.empty()) {
        response_.set(http::field::allow, answer.allow);
    }
    response_.keep_alive(keepAlive);
    response_.body() = std::move(answer.body);
    response_.prepare_payload();
    connection_.lowest().expires_after(settings_->writeTimeout);
    // response_ is a member because the write refers to it until completion. A stop() during the
    // write is caught by the second look at stopping_.
    connection_.write(response_,
                      [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                          if (error || !keepAlive || self->stopping_) {
                              self->close();
                              return;
                          }
                          self->read();
                      });
}

void HttpSession::answerLater(std::function<void()> clientGone) {
    if (answered_ || closed_) {
        return;
    }
    // The connection ends with the answer, so reading on tells of the client's going.
    clientGone_ = std::move(clientGone);
    held_ = true;
    keepAlive_ = false;
    connection_.lowest().expires_never();
    connection_.readSomeIntoBuffer(
        settings_->firstReadBytes,
        [self = shared_from_this()](beast::error_code error, std::size_t) {
            // Once an answer is under way, the write's own completion closes the connection, so a
            // read error must not cut the response off.
            if (error && !self->answered_) {
                self->close();
            }
        });
}

void HttpSession::startStream(std::string_view contentType, std::string firstBytes,
                              std::function<void()> closed) {
    if (answered_ || closed_) {
        return;
    }
    answered_ = true;
    held_ = true;
    // Stored before queueBytes(), which closes the session when the first bytes exceed the cap and
    // must then find the callback.
    streamClosed_ = std::move(closed);
    queueBytes("HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentType) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\nServer: " +
               settings_->serverName + "\r\n\r\n" + std::move(firstBytes));
    // The reader sends nothing more: whatever ends the read ends the stream.
    connection_.lowest().expires_never();
    connection_.readSomeIntoBuffer(
        settings_->firstReadBytes,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
    armHeartbeat();
}

void HttpSession::streamBytes(std::string bytes) {
    if (!closed_) {
        queueBytes(std::move(bytes));
    }
}

void HttpSession::queueBytes(std::string bytes) {
    backlog_ += bytes.size();
    // The count includes the string being written. With a cap of 1048576, 1000000 bytes waiting
    // and 50000 new ones make 1050000, so the stream is dropped; exactly 1048576 would still pass.
    if (backlog_ > settings_->maxStreamBacklog) {
        if (settings_->slowStreamReader) {
            settings_->slowStreamReader(backlog_);
        }
        close();
        return;
    }
    // Appending to a deque leaves its other elements in place, so the buffer of a write in
    // progress stays valid. writing_ keeps a second write from overlapping it.
    outbox_.push_back(std::move(bytes));
    if (!writing_) {
        writeNext();
    }
}

void HttpSession::writeNext() {
    if (outbox_.empty() || closed_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    asio::async_write(connection_.lowest().socket(), asio::buffer(outbox_.front()),
                      [self = shared_from_this()](beast::error_code error, std::size_t size) {
                          if (error) {
                              self->close();
                              return;
                          }
                          self->backlog_ -= size;
                          self->outbox_.pop_front();
                          self->writeNext();
                      });
}

void HttpSession::armHeartbeat() {
    heartbeat_.expires_after(settings_->streamHeartbeat);
    heartbeat_.async_wait([self = shared_from_this()](beast::error_code error) {
        // A wait that had already expired when close() cancelled it can still report no error,
        // hence the look at closed_.
        if (!error && !self->closed_) {
            self->queueBytes(self->settings_->streamHeartbeatBytes);
            self->armHeartbeat();
        }
    });
}

void HttpSession::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    heartbeat_.cancel();
    connection_.close();
    // closed_ is already set, so a callback that calls back into the session finds it closed.
    // Taking the callback out first makes it run at most once and frees what it captured.
    if (auto gone = std::exchange(clientGone_, nullptr); gone && !answered_) {
        gone();
    }
    if (auto closed = std::exchange(streamClosed_, nullptr)) {
        closed();
    }
}

}  // namespace corvane::httpserver
