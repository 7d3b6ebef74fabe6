/*
 * Puts the testing API's router behind an HTTP server. Each request first passes the bearer token
 * check, if a token was configured, then has its target split and goes to the router together with
 * a reply object bound to its session. That object turns a route's JSON response into an HTTP
 * answer, or turns the session into an event stream. Sessions are shared, so a route may keep the
 * reply and answer after the handler has returned.
 */
#include "pushd/TestingApiServer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <boost/beast/core/string.hpp>

#include "pushd/Log.h"

namespace corvane::pushd {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

using Digest = std::array<unsigned char, 32>;

// Digest has to keep SHA-256's length of 32 bytes, since EVP_Digest writes that many without
// knowing the array's size.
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

httpserver::HttpAnswer jsonAnswer(const ApiResponse& response) {
    return {.status = static_cast<http::status>(response.status),
            .contentType = "application/json",
            .body = response.body.dump(),
            .allow = response.allow};
}

httpserver::HttpServerSettings testingApiSettings() {
    return {
        .executor = net::ConnectionExecutor::shared,
        // A test suite opens a few connections, and one per waiting request or stream.
        .maxConnections = 512,
        .idleTimeout = 60s,
        .requestTimeout = 10s,
        .writeTimeout = 10s,
        .maxBodyBytes = 64 * 1024,
        .maxHeaderBytes = 16 * 1024,
        .firstReadBytes = 4096,
        .serverName = "pushd",
        .bodyTooLarge = jsonAnswer(apiError(413, "BodyTooLarge")),
        // An event stream's reader that lets this much wait unread is dropped.
        .maxStreamBacklog = 1024 * 1024,
        .slowStreamReader =
            [](std::size_t waiting) {
                logLine("testing API: an event stream's reader is too slow (" +
                        std::to_string(waiting) + " bytes waiting); closing it");
            },
        .streamHeartbeat = 15s,
        .streamHeartbeatBytes = ": heartbeat\n\n",
    };
}

// How a route answers its request on the testing API's connection, or streams events on it.
class TestingApiReply : public ApiReply,
                        public ApiEventSink,
                        public std::enable_shared_from_this<TestingApiReply> {
  public:
    explicit TestingApiReply(std::shared_ptr<httpserver::HttpSession> session)
        : session_(std::move(session)) {}

    // ApiReply
    void send(ApiResponse response) override { session_->answer(jsonAnswer(response)); }
    void onClientGone(std::function<void()> cancel) override {
        session_->answerLater(std::move(cancel));
    }
    std::shared_ptr<ApiEventSink> startEvents(std::function<void()> closed) override {
        session_->startStream("text/event-stream", ": stream of pushes\n\n", std::move(closed));
        // shared_from_this needs the reply to be owned by a shared_ptr already, as answerRequest
        // makes it. The sink is this same object, so whoever holds it keeps the session too.
        return std::static_pointer_cast<ApiEventSink>(shared_from_this());
    }

    // ApiEventSink
    void sendEvent(std::string_view name, std::string_view data) override {
        // An event named "push" with data {} goes out as the lines "event: push" and "data: {}"
        // and an empty line, which ends the event. Name and data must hold no line end, or a
        // reader would take the rest for another field.
        session_->streamBytes("event: " + std::string(name) + "\ndata: " + std::string(data) +
                              "\n\n");
    }
    bool open() const override { return session_->open(); }

  private:
    const std::shared_ptr<httpserver::HttpSession> session_;
};

// The bearer token's check, then the route.
void answerRequest(const std::shared_ptr<httpserver::HttpSession>& session, const ApiRouter& router,
                   const std::optional<Digest>& bearerDigest) {
    const auto& message = session->request();
    if (bearerDigest) {
        const auto header = message[http::field::authorization];
        constexpr std::string_view kScheme = "Bearer ";
        // "Bearer abc" has 10 characters, more than the scheme's 7, so "abc" is the token. The
        // scheme matches in any letter case. A missing header reads as empty and, like a bare
        // scheme, counts as no token given.
        const bool given = header.size() > kScheme.size() &&
                           boost::beast::iequals(header.substr(0, kScheme.size()), kScheme);
        if (!given) {
            session->answer(jsonAnswer(apiError(401, "MissingApiToken")));
            return;
        }
        if (!sameToken(header.substr(kScheme.size()), *bearerDigest)) {
            session->answer(jsonAnswer(apiError(401, "InvalidApiToken")));
            return;
        }
    }
    ApiRequest request;
    request.method = std::string(message.method_string());
    // Reached only after the token check, so a caller without the token gets a 401 even for a
    // malformed target.
    if (!splitTarget(message.target(), request)) {
        session->answer(jsonAnswer(apiError(400, "BadTarget")));
        return;
    }
    request.body = message.body();
    // The request is a local that ends with this call, so a route that answers later must copy
    // what it needs from it. The reply may live on.
    router.dispatch(request, std::make_shared<TestingApiReply>(session));
}

}  // namespace

Expected<std::unique_ptr<TestingApiServer>> TestingApiServer::open(
    boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
    std::shared_ptr<const ApiRouter> router, std::optional<std::string> bearerToken) {
    std::optional<Digest> bearerDigest;
    if (bearerToken) {
        // An empty token that is present still turns the check on; only an absent one leaves the
        // API open to requests without a token.
        bearerDigest = sha256(*bearerToken);
    }
    // The handler owns a share of the router and a copy of the digest, so neither depends on this
    // call's locals. The token's text is not captured.
    auto server = httpserver::HttpServer::open(
        io, endpoint, testingApiSettings(),
        [router = std::move(router), bearerDigest](const auto& session) {
            answerRequest(session, *router, bearerDigest);
        });
    if (!server) {
        return Unexpected{server.error()};
    }
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<TestingApiServer>(new TestingApiServer(std::move(*server)));
}

}  // namespace corvane::pushd
