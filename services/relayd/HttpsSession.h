#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>

#include "relayd/AccessLog.h"
#include "relayd/LimitStore.h"
#include "relayd/PushForwarder.h"
#include "relayd/RelayAnswer.h"
#include "relayd/RelayMetrics.h"
#include "relayd/RelayRequest.h"
#include "relayd/ServerSettings.h"
#include "wire/HttpConnection.h"

namespace corvane::relayd {

// What every session of one server shares; it outlives them all.
struct SessionContext {
    PushForwarder& forwarder;
    LimitStore& limits;
    const AccessLog& log;
    const ServerSettings& settings;
    RelayMetrics* metrics = nullptr;  // none: nothing is counted
};

// One HTTPS connection from an app, on its own strand: TLS handshake, then HTTP/1.1 requests
// one after the other (keep-alive). Lives through shared_from_this while an operation or a
// push is pending.
class HttpsSession : public std::enable_shared_from_this<HttpsSession> {
  public:
    // While `draining` is set, every answer closes its connection.
    HttpsSession(boost::asio::ip::tcp::socket&& socket,
                 std::shared_ptr<boost::asio::ssl::context> tls, const SessionContext& context,
                 std::shared_ptr<const std::atomic<bool>> draining);

    void run();
    // Closes the connection at once unless it holds a complete request: that one is answered
    // first, with "Connection: close". Callable from any thread.
    void stop();

  private:
    enum class Phase { Handshake, Reading, Handling, Writing, Draining, Closing };

    void onHandshake(boost::beast::error_code error);
    void readHeader();
    void onFirstBytes(boost::beast::error_code error, std::size_t bytes);
    void readRestOfHeader();
    void onHeader(boost::beast::error_code error, std::size_t);
    void readBody();
    void onBody(boost::beast::error_code error, std::size_t);
    void handle();
    void onLimitVerdict(Push push, const std::vector<std::string_view>& limitNames,
                        LimitVerdict verdict);
    void forward(Push push);
    void refuseTooLarge();
    void respond(RelayAnswer answer);
    void onWrite(bool keepAlive, boost::beast::error_code error, std::size_t);
    void drain();
    void onDrained(boost::beast::error_code error, std::size_t bytes);
    void onStop();
    void shutDown();
    void closeNow();

    // The context this connection began with, kept while it lives: a reload replaces the
    // server's context for new connections only.
    std::shared_ptr<boost::asio::ssl::context> tls_;
    wire::TlsHttpConnection connection_;
    std::optional<wire::RequestParser> parser_;
    wire::EmptyResponse continue_;
    wire::StringResponse response_;
    const SessionContext& context_;
    const std::shared_ptr<const std::atomic<bool>> draining_;
    boost::asio::ip::address peer_;

    Phase phase_ = Phase::Handshake;
    bool stopping_ = false;
    bool keepAlive_ = false;
    // After this answer the rest of the request is read and thrown away, not parsed.
    bool drainAfterAnswer_ = false;
    std::size_t drainedBytes_ = 0;
    std::unique_ptr<std::array<char, 8192>> drainBuffer_;
    std::string method_;
    std::string target_;
    RelayAnswer answer_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace corvane::relayd
