/*
 * Runs an HttpServer on an io_context thread and drives it from the test thread through plain
 * blocking sockets, so that the assertions see the raw bytes on the wire. TestServer opens the
 * server on a free loopback port, and HttpTestClient connects to it and collects what comes back.
 * Handlers run on the loop's thread; a test that acts on a session later posts to that loop, and
 * promises carry events back to the test. Whether the server closed a connection or left it
 * hanging shows in the text read: a close adds nothing, a silent wait adds "timeout".
 */
#include "httpserver/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

// The server both services' side APIs run on, as a client sees it over loopback: what each
// service's own tests do not reach alike, its settings and its ways of answering.

namespace corvane::httpserver {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

// A blocking client socket whose reads give up after a few seconds instead of hanging.
class HttpTestClient {
  public:
    // The outcome of connecting is kept for connected(), because gtest's ASSERT macros return from
    // the function and cannot be used in a constructor.
    explicit HttpTestClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const timeval timeout{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~HttpTestClient() { close(); }
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed connection into an error here; without it SIGPIPE
    // would end the whole test program. A failed ASSERT leaves only this function, and the calling
    // test goes on.
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What the server sends until it closes; ends with "timeout" when it neither sends nor
    // closes.
    std::string readToEnd() {
        std::string received;
        char buffer[512];
        for (;;) {
            const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
            // Any error ends up here, a reset connection as well as the expired receive timeout.
            if (count < 0) {
                return received + "timeout";
            }
            if (count == 0) {
                return received;
            }
            received.append(buffer, static_cast<std::size_t>(count));
        }
    }
    // What the server has sent once it holds `text`; ends with "timeout" when it never does.
    std::string readUntil(const std::string& text) {
        std::string received;
        char buffer[512];
        // The search covers everything received so far, so a text split over two reads is still
        // found. The result may hold more than `text`, since a read takes whatever has arrived.
        while (received.find(text) == std::string::npos) {
            const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
            // A close before the text came returns the bytes without a suffix, and the caller's
            // own checks must notice what is lacking.
            if (count <= 0) {
                return received + (count < 0 ? "timeout" : "");
            }
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return received;
    }
    // May be called more than once: a test closes early to play a client that leaves, and the
    // destructor calls it again. Setting fd_ to -1 keeps the second call from closing a descriptor
    // number that has been reused since.
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
    bool connected_ = false;
};

// The small values shape the tests: a 17-byte body is just over the 16 allowed, and a heartbeat
// every 50 ms lets a stream show two of them quickly. bodyTooLarge is left unset here.
HttpServerSettings testSettings() {
    return {.executor = net::ConnectionExecutor::shared,
            .maxConnections = 8,
            .idleTimeout = 5s,
            .requestTimeout = 5s,
            .writeTimeout = 5s,
            .maxBodyBytes = 16,
            .maxHeaderBytes = 4096,
            .serverName = "testd",
            .streamHeartbeat = 50ms,
            .streamHeartbeatBytes = "beat\n"};
}

// A server on its own io_context thread whose handler the test gives; the handler runs on that
// thread, as every call of a session must.
class TestServer {
  public:
    // Port 0 lets the system choose a free port, which port() then reports.
    TestServer(HttpServerSettings settings, HttpSession::RequestHandler handler) {
        auto opened = HttpServer::open(io_, {asio::ip::address_v4::loopback(), 0},
                                       std::move(settings), std::move(handler));
        EXPECT_TRUE(opened) << opened.error().message;
        server_ = std::move(*opened);
        // Started before the thread exists, so nothing else can be using the server during this
        // call.
        server_->start();
        thread_ = std::thread([this] { io_.run(); });
    }
    // The order matters: the server stops while its loop still runs, then the work guard goes so
    // that run() can return once nothing is pending, then the thread is joined. Only after that
    // are the members destroyed. When a test has already called stop(), the server is stopped a
    // second time here.
    ~TestServer() {
        stop();
        work_.reset();
        thread_.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return server_->localEndpoint().port(); }
    asio::io_context& io() { return io_; }
    // Stops the server on its own thread and waits until that is done. Calling it from a handler
    // would block the very thread that has to run the posted function.
    void stop() {
        std::promise<void> stopped;
        asio::post(io_, [&] {
            server_->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
    }

  private:
    // Declared first and so destroyed last: the work guard and the server both refer to it.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
};

// Answers with the target as the body.
void echoTarget(const std::shared_ptr<HttpSession>& session) {
    session->answer({.status = http::status::ok,
                     .contentType = "text/plain",
                     .body = std::string(session->request().target())});
}

TEST(HttpServer, KeptAliveRequestsAreAnsweredInTurnWithTheServersHeaders) {
    TestServer server(testSettings(), echoTarget);
    HttpTestClient client(server.port());
    ASSERT_TRUE(client.connected());
    // Both at once: the second is already read ahead when the first is answered.
    client.send(
        "GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\nConnection: "
        "close\r\n\r\n");
    // Reading to the end works because the second request asks for the close; the first one leaves
    // the connection open.
    const auto received = client.readToEnd();
    // Matching the blank line together with the body shows that the body directly follows its
    // headers.
    const auto first = received.find("\r\n\r\n/first");
    const auto second = received.find("\r\n\r\n/second");
    ASSERT_NE(first, std::string::npos) << received;
    ASSERT_NE(second, std::string::npos) << received;
    EXPECT_LT(first, second);
    EXPECT_TRUE(received.ends_with("/second")) << received;
    EXPECT_EQ(received.find("HTTP/1.1 200 OK\r\n"), 0U) << received;
    for (const char* header : {"Server: testd\r\n", "Cache-Control: no-store\r\n",
                               "Content-Type: text/plain\r\n", "Connection: close\r\n"}) {
        EXPECT_NE(received.find(header), std::string::npos) << header;
    }
}

TEST(HttpServer, ABodyOverTheLimitGetsItsAnswerIfOneIsSetAndEndsTheConnection) {
    const std::string tooLong =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'b');
    // Settings are handed over when the server opens, so each pass needs a server of its own.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "with an answer" : "without one");
        auto settings = testSettings();
        if (answered) {
            settings.bodyTooLarge = HttpAnswer{.status = http::status::payload_too_large,
                                               .contentType = "application/json",
                                               .body = R"({"reason":"BodyTooLarge"})"};
        }
        TestServer server(settings, echoTarget);
        HttpTestClient client(server.port());
        ASSERT_TRUE(client.connected());
        client.send(tooLong);
        const auto received = client.readToEnd();
        if (answered) {
            EXPECT_EQ(received.find("HTTP/1.1 413 Payload Too Large\r\n"), 0U) << received;
            EXPECT_TRUE(received.ends_with(R"({"reason":"BodyTooLarge"})")) << received;
        } else {
            // Empty means closed without a word; a connection left open would read as "timeout".
            EXPECT_EQ(received, "");
        }
    }
}

TEST(HttpServer, AnAnswerThatComesLaterEndsTheConnectionOrHearsOfTheClientsGoing) {
    // One request after another, each told apart by its turn: the answer, the client's going,
    // the server's stop. The futures are taken before the server's thread can set them.
    constexpr int kTurns = 3;
    std::promise<void> held[kTurns];
    std::promise<void> gone[kTurns];
    std::future<void> heldSeen[kTurns];
    std::future<void> goneSeen[kTurns];
    for (int turn = 0; turn < kTurns; ++turn) {
        heldSeen[turn] = held[turn].get_future();
        goneSeen[turn] = gone[turn].get_future();
    }
    int turns = 0;  // on the server's thread only
    // Declared before the server, so it outlives the server's thread, which writes to it through
    // the handler. For the same reason it has to be reset before the test ends, or the session
    // would outlive the io_context.
    std::shared_ptr<HttpSession> waiting;
    TestServer server(testSettings(), [&](const std::shared_ptr<HttpSession>& session) {
        const int turn = turns++;
        // `turn` is copied because the callback runs after the handler has returned. A second call
        // for the same turn would throw from set_value.
        session->answerLater([&gone, turn] { gone[turn].set_value(); });
        waiting = session;
        held[turn].set_value();
    });
    {
        HttpTestClient client(server.port());
        client.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
        heldSeen[0].wait();
        asio::post(server.io(), [&] {
            waiting->answer(
                {.status = http::status::ok, .contentType = "text/plain", .body = "late"});
            waiting.reset();
        });
        // Kept alive as asked, but the connection ends with the answer.
        const auto received = client.readToEnd();
        EXPECT_TRUE(received.ends_with("\r\n\r\nlate")) << received;
        EXPECT_NE(received.find("Connection: close\r\n"), std::string::npos) << received;
        // Once answered, a session must not report its client as gone. Only waiting a while can
        // show that nothing happens.
        EXPECT_EQ(goneSeen[0].wait_for(100ms), std::future_status::timeout);
    }
    // The stop comes last because no later turn could connect after it.
    for (const int turn : {1, 2}) {
        const bool byStop = turn == 2;
        SCOPED_TRACE(byStop ? "the server stops" : "the client goes");
        HttpTestClient client(server.port());
        client.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
        // Makes sure the server holds the request before the client leaves or the server stops;
        // otherwise the callback might not be registered yet.
        heldSeen[turn].wait();
        if (byStop) {
            server.stop();
            EXPECT_EQ(client.readToEnd(), "");
        } else {
            client.close();
        }
        EXPECT_EQ(goneSeen[turn].wait_for(5s), std::future_status::ready);
        // Releases the session on the server's thread. The destructor's stop is posted later, so
        // this runs first.
        asio::post(server.io(), [&] { waiting.reset(); });
    }
}

TEST(HttpServer, AStreamCarriesItsBytesAndHeartbeatsUntilItsReaderGoes) {
    std::promise<void> closed;
    auto closedSeen = closed.get_future();
    TestServer server(testSettings(), [&](const std::shared_ptr<HttpSession>& session) {
        session->startStream("text/event-stream", "first\n", [&] { closed.set_value(); });
        session->streamBytes("more\n");
        // An answer once streaming is not written.
        session->answer(
            {.status = http::status::ok, .contentType = "text/plain", .body = "unwritten"});
    });
    HttpTestClient client(server.port());
    client.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    // Two beats, since a single one would not show that the heartbeat repeats.
    const auto received = client.readUntil("beat\nbeat\n");
    EXPECT_EQ(received.find("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"), 0U)
        << received;
    EXPECT_NE(received.find("Server: testd\r\n"), std::string::npos) << received;
    // The pieces must follow each other with nothing between them; chunked encoding would put size
    // lines there and break the match.
    EXPECT_NE(received.find("\r\n\r\nfirst\nmore\nbeat\nbeat\n"), std::string::npos) << received;
    EXPECT_EQ(received.find("unwritten"), std::string::npos) << received;
    client.close();
    EXPECT_EQ(closedSeen.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace corvane::httpserver
