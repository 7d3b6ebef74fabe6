#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "httpserver/HttpServerSettings.h"
#include "wire/HttpConnection.h"

namespace corvane::httpserver {

// One connection of a side API: HTTP/1.1 requests one after the other, each handed to the
// service's handler, which answers it at once or later, or turns its answer into a stream. An
// answer that comes later, and a stream, hold the connection and end it. Everything here runs,
// and every member is called, on the connection's executor (its strand, or the io_context's
// executor shared by all).
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    using Request = wire::RequestParser::value_type;
    // Called for each request read, on the connection's executor.
    using RequestHandler = std::function<void(const std::shared_ptr<HttpSession>& session)>;

    HttpSession(boost::asio::ip::tcp::socket&& socket,
                std::shared_ptr<const HttpServerSettings> settings,
                std::shared_ptr<const RequestHandler> handler);
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    boost::asio::any_io_executor executor() { return connection_.executor(); }
    // The request being answered; valid from the handler's call until the answer is written.
    const Request& request() const { return parser_->get(); }

    // Answers the request being answered, once: a later call, or one on a closed connection,
    // does nothing.
    void answer(HttpAnswer answer);
    // For an answer that comes later: the connection ends with it, and `clientGone` runs if the
    // client goes away (or the server stops) before it.
    void answerLater(std::function<void()> clientGone);
    // Turns the answer into a stream of `contentType` that begins with `firstBytes` and goes on
    // with streamBytes until its reader goes away; then `closed` runs, once.
    void startStream(std::string_view contentType, std::string firstBytes,
                     std::function<void()> closed);
    void streamBytes(std::string bytes);
    bool open() const { return !closed_; }

    // For the server.
    void run();
    // Closes at once unless an answer is being made or written, then after it; an answer that
    // comes later and a stream close at once.
    void stop();

  private:
    void read();
    void onFirstBytes(boost::system::error_code error, std::size_t);
    void readRestOfRequest();
    void onRead(boost::system::error_code error, std::size_t);
    void respond(HttpAnswer answer);
    void queueBytes(std::string bytes);
    void writeNext();
    void armHeartbeat();
    void close();

    wire::PlainHttpConnection connection_;
    boost::asio::steady_timer heartbeat_;
    const std::shared_ptr<const HttpServerSettings> settings_;
    const std::shared_ptr<const RequestHandler> handler_;
    std::optional<wire::RequestParser> parser_;
    wire::StringResponse response_;
    std::function<void()> clientGone_;
    std::function<void()> streamClosed_;
    std::deque<std::string> outbox_;  // a stream's bytes not yet written
    std::size_t backlog_ = 0;
    bool writing_ = false;
    bool reading_ = false;
    bool held_ = false;  // the answer comes later, or is a stream
    bool keepAlive_ = false;
    bool answered_ = false;
    bool stopping_ = false;
    bool closed_ = false;
};

}  // namespace corvane::httpserver
