#include "pushd/TestingApiServer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/error.hpp>
#include <deque>

#include "pushd/Log.h"
#include "wire/HttpConnection.h"

namespace corvane::pushd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A test suite opens a few connections, and one per waiting request or stream.
constexpr std::size_t kMaxConnections = 512;
constexpr auto kIdleTimeout = 60s;
constexpr auto kRequestTimeout = 10s;
constexpr auto kWriteTimeout = 10s;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kFirstReadBytes = 4096;
// An event stream's reader that lets this much wait unread is dropped.
constexpr std::size_t kMaxStreamBacklog = 1024 * 1024;
constexpr auto kHeartbeat = 15s;

constexpr net::ListenerSettings kSettings{
    .executor = net::ConnectionExecutor::shared,
    .maxConnections = kMaxConnections,
    .timeouts = {.header = kRequestTimeout, .idle = kIdleTimeout}};

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text) {
    Digest digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

// Compared as digests, so that neither the time taken nor an early end tells a guesser
// anything of the token, its length included.
bool sameToken(std::string_view given, const Digest& expected) {
    const auto digest = sha256(given);
    return CRYPTO_memcmp(digest.data(), expected.data(), digest.size()) == 0;
}

http::status statusOf(int code) {
    return static_cast<http::status>(code);
}

}  // namespace

struct TestingApiServer::Settings {
    std::shared_ptr<const ApiRouter> router;
    std::optional<Digest> bearerDigest;
};

// One testing API connection: HTTP/1.1 requests one after the other; an answer that waits, or
// an event stream, holds the connection and ends it.
class ApiSession : public std::enable_shared_from_this<ApiSession>,
                   public ApiReply,
                   public ApiEventSink {
  public:
    ApiSession(tcp::socket&& socket, std::shared_ptr<const TestingApiServer::Settings> settings)
        : connection_(std::move(socket)),
          heartbeat_(connection_.executor()),
          settings_(std::move(settings)) {}

    void run() { read(); }

    void stop() {
        stopping_ = true;
        close();
    }

    // ApiReply
    void send(ApiResponse response) override {
        if (answered_ || closed_) {
            return;
        }
        answered_ = true;
        respond(response.status, response.body.dump(), response.allow);
    }

    void onClientGone(std::function<void()> cancel) override {
        // The connection ends with the answer, so reading on tells of the client's going.
        cancelWait_ = std::move(cancel);
        keepAlive_ = false;
        connection_.lowest().expires_never();
        connection_.readSomeIntoBuffer(
            kFirstReadBytes, [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error && !self->answered_) {
                    self->close();
                }
            });
    }

    std::shared_ptr<ApiEventSink> startEvents(std::function<void()> closed) override {
        answered_ = true;
        streamClosed_ = std::move(closed);
        queueBytes(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\nServer: pushd\r\n\r\n: stream of pushes\n\n");
        connection_.lowest().expires_never();
        connection_.readSomeIntoBuffer(
            kFirstReadBytes,
            [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
        armHeartbeat();
        return std::static_pointer_cast<ApiEventSink>(shared_from_this());
    }

    // ApiEventSink
    void sendEvent(std::string_view name, std::string_view data) override {
        if (!closed_) {
            queueBytes("event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n");
        }
    }
    bool open() const override { return !closed_; }

  private:
    void read() {
        if (stopping_ || closed_) {
            close();
            return;
        }
        answered_ = false;
        parser_.emplace();
        parser_->body_limit(kMaxBodyBytes);
        parser_->header_limit(kMaxHeaderBytes);
        if (connection_.bufferedBytes() > 0) {
            readRestOfRequest();
            return;
        }
        connection_.lowest().expires_after(kIdleTimeout);
        connection_.readSomeIntoBuffer(
            kFirstReadBytes, [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error) {
                    self->close();
                    return;
                }
                self->readRestOfRequest();
            });
    }

    void readRestOfRequest() {
        connection_.lowest().expires_after(kRequestTimeout);
        connection_.readRequest(*parser_,
                                beast::bind_front_handler(&ApiSession::onRead, shared_from_this()));
    }

    void onRead(beast::error_code error, std::size_t) {
        if (error == http::error::body_limit) {
            keepAlive_ = false;
            answered_ = true;
            respond(413, apiError(413, "BodyTooLarge").body.dump(), {});
            return;
        }
        if (error) {
            close();
            return;
        }
        const auto& message = parser_->get();
        keepAlive_ = message.keep_alive();
        if (settings_->bearerDigest) {
            const auto header = message[http::field::authorization];
            constexpr std::string_view kScheme = "Bearer ";
            const bool given = header.size() > kScheme.size() &&
                               beast::iequals(header.substr(0, kScheme.size()), kScheme);
            if (!given) {
                send(apiError(401, "MissingApiToken"));
                return;
            }
            if (!sameToken(header.substr(kScheme.size()), *settings_->bearerDigest)) {
                send(apiError(401, "InvalidApiToken"));
                return;
            }
        }
        ApiRequest request;
        request.method = std::string(message.method_string());
        if (!splitTarget(message.target(), request)) {
            send(apiError(400, "BadTarget"));
            return;
        }
        request.body = message.body();
        settings_->router->dispatch(request, shared_from_this());
    }

    void respond(int status, std::string body, const std::string& allow) {
        const bool keepAlive = keepAlive_ && !stopping_;
        response_ = {statusOf(status), parser_->get().version()};
        response_.set(http::field::server, "pushd");
        response_.set(http::field::content_type, "application/json");
        response_.set(http::field::cache_control, "no-store");
        if (!allow.empty()) {
            response_.set(http::field::allow, allow);
        }
        response_.keep_alive(keepAlive);
        response_.body() = std::move(body);
        response_.prepare_payload();
        connection_.lowest().expires_after(kWriteTimeout);
        connection_.write(response_, [self = shared_from_this(), keepAlive](beast::error_code error,
                                                                            std::size_t) {
            if (error || !keepAlive || self->stopping_) {
                self->close();
                return;
            }
            self->read();
        });
    }

    void queueBytes(std::string bytes) {
        backlog_ += bytes.size();
        if (backlog_ > kMaxStreamBacklog) {
            logLine("testing API: an event stream's reader is too slow (" +
                    std::to_string(backlog_) + " bytes waiting); closing it");
            close();
            return;
        }
        outbox_.push_back(std::move(bytes));
        if (!writing_) {
            writeNext();
        }
    }

    void writeNext() {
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

    void armHeartbeat() {
        heartbeat_.expires_after(kHeartbeat);
        heartbeat_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error && !self->closed_) {
                self->queueBytes(": heartbeat\n\n");
                self->armHeartbeat();
            }
        });
    }

    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        heartbeat_.cancel();
        connection_.close();
        if (auto cancel = std::exchange(cancelWait_, nullptr); cancel && !answered_) {
            cancel();
        }
        if (auto closed = std::exchange(streamClosed_, nullptr)) {
            closed();
        }
    }

    wire::PlainHttpConnection connection_;
    asio::steady_timer heartbeat_;
    std::optional<wire::RequestParser> parser_;
    wire::StringResponse response_;
    const std::shared_ptr<const TestingApiServer::Settings> settings_;
    std::function<void()> cancelWait_;
    std::function<void()> streamClosed_;
    std::deque<std::string> outbox_;
    std::size_t backlog_ = 0;
    bool writing_ = false;
    bool keepAlive_ = false;
    bool answered_ = false;
    bool stopping_ = false;
    bool closed_ = false;
};

Expected<std::unique_ptr<TestingApiServer>> TestingApiServer::open(
    asio::io_context& io, const tcp::endpoint& endpoint, std::shared_ptr<const ApiRouter> router,
    std::optional<std::string> bearerToken) {
    std::unique_ptr<TestingApiServer> server(new TestingApiServer());
    auto settings = std::make_shared<Settings>();
    settings->router = std::move(router);
    if (bearerToken) {
        settings->bearerDigest = sha256(*bearerToken);
    }
    server->settings_ = settings;
    auto listener = net::Listener::open(
        io, endpoint, kSettings,
        [raw = server.get(), settings](tcp::socket socket) -> std::shared_ptr<void> {
            auto session = std::make_shared<ApiSession>(std::move(socket), settings);
            std::erase_if(raw->sessions_, [](const auto& open) { return open.expired(); });
            raw->sessions_.push_back(session);
            session->run();
            return session;
        });
    if (!listener) {
        return Unexpected{Error{net::listenErrorText(listener.error())}};
    }
    server->listener_ = std::move(*listener);
    return server;
}

TestingApiServer::~TestingApiServer() = default;

void TestingApiServer::stop() {
    listener_->stop();
    for (const auto& weak : sessions_) {
        if (const auto session = weak.lock()) {
            session->stop();
        }
    }
    sessions_.clear();
}

}  // namespace corvane::pushd
