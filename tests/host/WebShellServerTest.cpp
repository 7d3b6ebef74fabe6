/*
 * Runs a real WebShellServer on loopback and checks page loads, WebSocket upgrades, message order,
 * limits and shutdown through Beast clients. The fixture starts the server, takes the port and the
 * secret from it, and records what its handlers report in connected_, received_ and disconnected_.
 * Clients are coroutines on context_, which moves only while the test drives it through run(),
 * runUntil() or run_for(). A test therefore opens its sockets, acts, then turns the context until
 * a handler or a coroutine shows the result. One test gives the server a context with threads of
 * its own.
 */
#include "web/WebShellServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestWebPage.h"
#include "wire/WebSocketConnection.h"

namespace corvane::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using Socket = wire::PlainWebSocket;
using Response = http::response<http::string_body>;
using ErrorCode = boost::system::error_code;

// The socket's operations take a std::function, which copies what it holds; Asio's completion
// handlers (a coroutine's among them) can only be moved.
template <typename Handler>
auto copyable(Handler handler) {
    // The shared_ptr is what can be copied. All copies lead to the same handler, which is good for
    // one call, so the operation must call just one of them, once.
    return [shared = std::make_shared<Handler>(std::move(handler))](auto... results) {
        (*shared)(std::move(results)...);
    };
}

// The socket's operations as a coroutine awaits them: `token` is use_awaitable, or one that
// wraps it.
template <typename Token>
auto asyncHandshake(Socket& socket, websocket::response_type& response, std::string host,
                    std::string target, Token token) {
    // The strings move into the lambda because the handshake may start only when the result is
    // awaited, after this function has returned. The socket and the response are held by reference
    // and have to outlive the await.
    return asio::async_initiate<Token, void(ErrorCode)>(
        [&socket, &response, host = std::move(host), target = std::move(target)](auto handler) {
            socket.handshake(response, host, target, copyable(std::move(handler)));
        },
        token);
}

// Completes with an error and a byte count. Under plain use_awaitable an error is thrown into the
// coroutine; wrapped in redirect_error it lands in a variable, which the tasks that expect the
// connection to end rely on.
template <typename Token>
auto asyncRead(Socket& socket, beast::flat_buffer& buffer, Token token) {
    return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
        [&socket, &buffer](auto handler) { socket.read(buffer, copyable(std::move(handler))); },
        token);
}

// asio::buffer points at the bytes without owning them, so `text` must stay alive and unchanged
// until the write completes. The write tasks below keep their strings in the coroutine for that.
template <typename Token>
auto asyncWrite(Socket& socket, const std::string& text, Token token) {
    return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
        [&socket, &text](auto handler) {
            socket.write(asio::buffer(text), copyable(std::move(handler)));
        },
        token);
}

// Long enough for a loaded 2-core machine; a passing test never waits for it.
constexpr auto kDeadline = std::chrono::seconds(60);

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // Goes on behind the inserted text, so a replacement that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as it would match at
    // every position and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Looks in the same assets the server is given, so a response can be compared byte for byte with
// its source. An unknown path throws: a mistyped name fails the test instead of comparing with an
// empty text.
std::string fileText(std::string_view path) {
    for (const WebAsset& asset : testWebPage()) {
        if (asset.path == path) {
            return std::string(asset.bytes);
        }
    }
    throw std::invalid_argument("no test asset " + std::string(path));
}

// An io_context run by several threads, for a server whose connections' strands really run in
// parallel.
class ThreadedContext {
  public:
    // The context is stopped first, because run() would otherwise keep a thread for as long as
    // there is work, and join() would wait for it.
    ~ThreadedContext() {
        context.stop();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    void start(int threadCount) {
        for (int i = 0; i < threadCount; ++i) {
            // run() returns at once when the context has nothing to do, so the server must already
            // be listening when the threads start. A thread is counted in `finished` after its
            // run() has returned.
            threads_.emplace_back([this] {
                context.run();
                ++finished;
            });
        }
    }

    asio::io_context context;
    // Counted up on the context's threads and read on the test's thread, hence atomic.
    std::atomic<int> finished{0};

  private:
    std::vector<std::thread> threads_;
};

// Clients, server and handlers all run on one io_context on the test thread, as in the host.
// Tests drive it until what they wait for has happened.
class WebShellServerTest : public ::testing::Test {
  protected:
    // Every test begins with a server with default limits on the test's own context. A test that
    // needs something else resets server_ and calls startServer again.
    void SetUp() override { startServer({}, context_); }

    void startServer(WebShellLimits limits, asio::io_context& serverContext) {
        // `serverContext` carries the server alone; the clients stay on context_ either way. When
        // the two are the same context, the handlers run on the test thread and can fill the plain
        // vectors below without a lock.
        server_.emplace(serverContext,
                        WebShellServer::Options{.assets = testWebPage(), .limits = limits});
        server_->setHandlers({
            .onConnect = [this](WebClientId client) { connected_.push_back(client); },
            .onMessage = [this](WebClientId client,
                                std::string_view text) { received_[client].emplace_back(text); },
            .onDisconnect = [this](WebClientId client) { disconnected_.push_back(client); },
        });
        // start() gives back an error that is false on success. The port and the address are read
        // after it, since the options name no port.
        ASSERT_FALSE(server_->start());
        port_ = std::to_string(server_->port());
        const std::string& address = server_->openAddress();
        const std::string prefix = "http://127.0.0.1:" + port_ + "/?secret=";
        ASSERT_EQ(address.substr(0, prefix.size()), prefix);
        secret_ = address.substr(prefix.size());
        ASSERT_GE(secret_.size(), 32U);  // at least 128 bits as hex
        // Same length, different value: only a true comparison tells them apart.
        wrongSecret_ = secret_;
        // Puts 'b' for an 'a' and 'a' for anything else, so the first digit is certain to differ
        // and the length stays the same.
        wrongSecret_[0] = wrongSecret_[0] == 'a' ? 'b' : 'a';
    }

    // Turns context_ one handler at a time until `done` holds, and throws once kDeadline has
    // passed, so that a lost event fails the test instead of hanging it. The condition is checked
    // first, so one that already holds runs nothing.
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("timed out waiting on the io_context");
            }
            // A context that ran out of work counts as stopped, and run_one_for would return at
            // once from then on without this restart.
            if (context_.stopped()) {
                context_.restart();
            }
            // The 100 ms bound brings the loop back to the deadline and the condition even when
            // nothing arrives here, for instance while waiting for the threads of ThreadedContext.
            context_.run_one_for(std::chrono::milliseconds(100));
        }
    }

    template <typename T>
    T run(awaitable<T> task) {
        // Spawns the coroutine, turns the context until it has completed, then returns its value
        // or rethrows its exception in the test. It drives context_ itself, so it belongs in the
        // test's body and not inside a coroutine or a handler.
        std::optional<T> result;
        std::exception_ptr failure;
        bool finished = false;
        asio::co_spawn(context_, std::move(task), [&](std::exception_ptr error, T value) {
            finished = true;
            failure = error;
            if (!error) {
                result.emplace(std::move(value));
            }
        });
        runUntil([&] { return finished; });
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*result);
    }

    // The same for a coroutine without a result, whose completion handler gets nothing but the
    // exception pointer.
    void run(awaitable<void> task) {
        std::exception_ptr failure;
        bool finished = false;
        asio::co_spawn(context_, std::move(task), [&](std::exception_ptr error) {
            finished = true;
            failure = error;
        });
        runUntil([&] { return finished; });
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    // Replaces {port}, {other-port}, {secret}, {secret-prefix} (all but its last digit) and
    // {wrong-secret} in a test's text.
    std::string expand(std::string text) const {
        text = replaceAll(std::move(text), "{other-port}", std::to_string(server_->port() + 1));
        text = replaceAll(std::move(text), "{port}", port_);
        text = replaceAll(std::move(text), "{wrong-secret}", wrongSecret_);
        text = replaceAll(std::move(text), "{secret-prefix}",
                          std::string_view(secret_).substr(0, secret_.size() - 1));
        return replaceAll(std::move(text), "{secret}", secret_);
    }

    std::string cookie(std::string_view secret) const {
        // The name carries the port because browsers do not keep cookies apart by port: two shells
        // on one machine would otherwise overwrite each other's.
        return "corvane_shell_" + port_ + "=" + std::string(secret);
    }

    asio::ip::tcp::endpoint endpoint() const {
        return {asio::ip::address_v4::loopback(), server_->port()};
    }

    // Opens a new connection for each request, so nothing from one case can carry over to the
    // next. prepare_payload sets the headers that describe the body.
    awaitable<Response> fetch(http::request<http::string_body> request) {
        beast::tcp_stream stream(co_await asio::this_coro::executor);
        co_await stream.async_connect(endpoint(), use_awaitable);
        request.prepare_payload();
        co_await http::async_write(stream, request, use_awaitable);
        beast::flat_buffer buffer;
        Response response;
        co_await http::async_read(stream, buffer, response, use_awaitable);
        co_return response;
    }

    Response get(std::string target, std::string host, std::string cookieHeader = {},
                 std::string secondHost = {}) {
        // The number 11 is Beast's way of writing HTTP/1.1.
        http::request<http::string_body> request{http::verb::get, target, 11};
        request.set(http::field::host, host);
        if (!secondHost.empty()) {
            // insert() adds a second field of the same name, where set() would replace the first.
            // That is how the request gets two Host headers.
            request.insert(http::field::host, secondHost);
        }
        if (!cookieHeader.empty()) {
            request.set(http::field::cookie, cookieHeader);
        }
        return run(fetch(std::move(request)));
    }

    // What a client sends to open a socket. The texts may hold placeholders, which upgrade()
    // expands, so a table of cases can be written without knowing the port or the secret.
    struct Upgrade {
        std::string target;
        std::string host;
        std::string origin;             // empty for none
        std::string cookie;             // a whole Cookie header; empty for none
        std::string secondHost = {};    // a second Host header; empty for none
        std::string secondOrigin = {};  // a second Origin header; empty for none
    };

    // The open socket, or the server's refusal.
    struct UpgradeResult {
        // Null when the handshake failed; `refusal` then holds the server's HTTP answer with its
        // status.
        std::unique_ptr<Socket> socket;
        websocket::response_type refusal;
    };

    // Connects and asks for the upgrade. A refused handshake comes back as a result, so that tests
    // can look at its status, while a failed connect is thrown.
    awaitable<UpgradeResult> upgrade(Upgrade how, std::optional<int> receiveBufferBytes = {}) {
        UpgradeResult result;
        auto socket = std::make_unique<Socket>(co_await asio::this_coro::executor);
        auto& tcp = socket->lowestLayer().socket();
        // The socket is opened by hand so that the receive buffer can be set before connecting:
        // TCP settles how large a window it can offer while the connection is being made.
        tcp.open(asio::ip::tcp::v4());
        if (receiveBufferBytes) {
            tcp.set_option(asio::socket_base::receive_buffer_size(*receiveBufferBytes));
        }
        co_await tcp.async_connect(endpoint(), use_awaitable);
        const std::string origin = expand(how.origin);
        const std::string cookieHeader = expand(how.cookie);
        const std::string secondHost = expand(how.secondHost);
        const std::string secondOrigin = expand(how.secondOrigin);
        // The function is called later, while the handshake builds its request, so it holds copies
        // of the strings. The handshake itself supplies the Host header; the second one is
        // inserted beside it.
        socket->decorateRequest(
            [origin, cookieHeader, secondHost, secondOrigin](websocket::request_type& request) {
                if (!origin.empty()) {
                    request.set(http::field::origin, origin);
                }
                if (!secondOrigin.empty()) {
                    request.insert(http::field::origin, secondOrigin);
                }
                if (!secondHost.empty()) {
                    request.insert(http::field::host, secondHost);
                }
                if (!cookieHeader.empty()) {
                    request.set(http::field::cookie, cookieHeader);
                }
            });
        boost::system::error_code error;
        // redirect_error puts the failure into `error`, since a refusal is an expected outcome
        // here and not an exception.
        co_await asyncHandshake(*socket, result.refusal, expand(how.host), expand(how.target),
                                asio::redirect_error(use_awaitable, error));
        if (!error) {
            result.socket = std::move(socket);
        }
        co_return result;
    }

    Upgrade sameOriginWithCookie() const {
        // The cookie is complete already, while the host and the origin still hold {port} for
        // upgrade() to fill in.
        return {"/socket", "127.0.0.1:{port}", "http://127.0.0.1:{port}", cookie(secret_)};
    }

    // Opens a socket the way the page does after its first load: same origin, with the cookie.
    std::unique_ptr<Socket> openSocket(std::optional<int> receiveBufferBytes = {}) {
        // Earlier clients may be in the list, so the wait below is for it to grow. The client can
        // see the handshake done before onConnect has run; after the wait, connected_.back() is
        // this client's id. It needs an onConnect handler that fills connected_.
        const std::size_t before = connected_.size();
        UpgradeResult result = run(upgrade(sameOriginWithCookie(), receiveBufferBytes));
        if (!result.socket) {
            throw std::runtime_error("upgrade refused with status " +
                                     std::to_string(result.refusal.result_int()));
        }
        runUntil([&] { return connected_.size() > before; });
        // Messages go out as text from here on, because the server closes a client that sends
        // binary.
        result.socket->text(true);
        return std::move(result.socket);
    }

    // Coroutines take what they use as parameters: a lambda's captures would die with the
    // lambda before the coroutine runs.
    static awaitable<std::vector<std::string>> readTask(Socket& socket, std::size_t count) {
        // Each read brings one whole message. The buffer has to be emptied in between, or the next
        // message would be appended to the one before. A failed read throws, and what was read so
        // far is lost with the coroutine.
        std::vector<std::string> messages;
        beast::flat_buffer buffer;
        while (messages.size() < count) {
            co_await asyncRead(socket, buffer, use_awaitable);
            messages.push_back(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
        co_return messages;
    }

    // Ends by an exception alone, when a read fails. Messages go straight into the caller's
    // vector, so a test can watch them arrive; that vector and the socket must outlive the task.
    static awaitable<void> readForeverTask(Socket& socket, std::vector<std::string>& into) {
        beast::flat_buffer buffer;
        for (;;) {
            co_await asyncRead(socket, buffer, use_awaitable);
            into.push_back(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
    }

    static awaitable<void> readUntilClosedTask(Socket& socket,
                                               std::optional<std::uint16_t>& closeCode,
                                               std::vector<std::string>* messages = nullptr) {
        // The server's close shows up as a failed read, which ends the loop; the close code can be
        // asked for after that. Without `messages` the texts are dropped, but they still have to
        // be read to get to the close.
        beast::flat_buffer buffer;
        boost::system::error_code error;
        while (!error) {
            co_await asyncRead(socket, buffer, asio::redirect_error(use_awaitable, error));
            if (!error && messages != nullptr) {
                messages->push_back(beast::buffers_to_string(buffer.data()));
            }
            buffer.consume(buffer.size());
        }
        // Set last, so a test can take a value here as the sign that the task has finished.
        closeCode = socket.closeReason().code;
    }

    // Takes the text by value: the coroutine keeps it alive for the whole write, which refers to
    // it.
    static awaitable<void> writeTask(Socket& socket, std::string text) {
        co_await asyncWrite(socket, text, use_awaitable);
    }

    static awaitable<void> writeAllTask(Socket& socket, std::vector<std::string> texts) {
        // The next write starts when the one before has completed, since a Beast stream allows one
        // write at a time. This also fixes the order of the messages.
        for (const std::string& text : texts) {
            co_await asyncWrite(socket, text, use_awaitable);
        }
    }

    // Loads a file on a keep-alive connection, as a browser does, then waits for the server
    // to end the connection.
    awaitable<void> idleKeepAliveTask(bool& loaded, std::optional<boost::system::error_code>& end) {
        // `loaded` tells the test that the connection is up and idle, `end` how it ended. Both
        // belong to the caller and are written from inside the coroutine.
        beast::tcp_stream stream(co_await asio::this_coro::executor);
        co_await stream.async_connect(endpoint(), use_awaitable);
        http::request<http::empty_body> request{http::verb::get, "/app.js", 11};
        request.set(http::field::host, expand("127.0.0.1:{port}"));
        request.set(http::field::cookie, cookie(secret_));
        co_await http::async_write(stream, request, use_awaitable);
        beast::flat_buffer buffer;
        Response response;
        co_await http::async_read(stream, buffer, response, use_awaitable);
        // The response must also promise to keep the connection open, or its end would not show
        // anything about stop().
        loaded = response.result() == http::status::ok && response.keep_alive();
        boost::system::error_code error;
        // No second request was sent, so this read can only complete when the server ends the
        // connection or sends something unasked. The error is the result the test wants and is
        // therefore not thrown.
        co_await http::async_read(stream, buffer, response,
                                  asio::redirect_error(use_awaitable, error));
        end = error;
    }

    std::vector<std::string> readMessages(Socket& socket, std::size_t count) {
        return run(readTask(socket, count));
    }

    // Reads until the server closes the socket; returns the close code it gave.
    std::uint16_t readUntilClosed(Socket& socket) {
        std::optional<std::uint16_t> closeCode;
        run(readUntilClosedTask(socket, closeCode));
        return closeCode.value();
    }

    void write(Socket& socket, std::string text) { run(writeTask(socket, std::move(text))); }

    // Both contexts come before server_, so they are destroyed after it: members go in reverse
    // order, and the server works on one of them.
    asio::io_context context_;
    ThreadedContext threaded_;
    std::optional<WebShellServer> server_;
    std::string port_;
    std::string secret_;
    std::string wrongSecret_;
    std::vector<WebClientId> connected_;
    // Looking up a client that has sent nothing yet makes an empty list, so a test can wait on its
    // size from the start.
    std::map<WebClientId, std::vector<std::string>> received_;
    std::vector<WebClientId> disconnected_;
};

// Follows a browser's first visit: the page is opened with the secret in the address, and what it
// loads afterwards shows the cookie instead. The headers are compared whole, so a changed policy
// has to be changed here too.
TEST_F(WebShellServerTest, PageLoadWithTheSecretServesThePageAndSetsTheCookie) {
    const Response page = get(expand("/?secret={secret}"), expand("127.0.0.1:{port}"));
    ASSERT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page.body(), fileText("/index.html"));
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    // HttpOnly keeps the secret from scripts, and SameSite=Strict keeps the browser from sending
    // it with requests that another site starts.
    EXPECT_EQ(page[http::field::set_cookie],
              cookie(secret_) + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(page["Content-Security-Policy"],
              expand("default-src 'self'; connect-src 'self' ws://127.0.0.1:{port} "
                     "ws://localhost:{port}; frame-ancestors 'none'"));
    EXPECT_EQ(page["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(page["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(page[http::field::cache_control], "no-store");
    // Without this header a browser does not let a page of another origin read the response.
    EXPECT_EQ(page.count(http::field::access_control_allow_origin), 0U);

    // The browser's later requests carry only the cookie it was given.
    const std::string cookieHeader = std::string(page[http::field::set_cookie])
                                         .substr(0, page[http::field::set_cookie].find(';'));
    const Response script = get("/app.js", expand("localhost:{port}"), cookieHeader);
    ASSERT_EQ(script.result(), http::status::ok);
    EXPECT_EQ(script.body(), fileText("/app.js"));
    EXPECT_EQ(script[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_EQ(script.count(http::field::set_cookie), 0U);
}

// The page is served with the last message broadcast inside its element, and that message
// reads back the same however it tries to end the element or open a comment in it.
TEST_F(WebShellServerTest, PageCarriesTheLastBroadcastMessageSafelyInsideItsElement) {
    const std::string page = fileText("/index.html");
    const std::string element = R"(<script type="application/json" id="initial-message">)";
    // The file must hold the element empty. Otherwise the checks below could not tell the
    // broadcast message from text that was there before.
    ASSERT_NE(page.find(element + "</script>"), std::string::npos);
    const std::string pageAfterElement = page.substr(page.find(element) + element.size());

    // End tags in two spellings, an opening comment, and characters that mean something to HTML.
    // The fifth title contains a backslash escape as plain text, which must come back as those six
    // characters and not as a "<".
    const nlohmann::json titles[] = {
        "plain",        "</script><script>alert(1)</script>", "</SCRIPT >",
        "<!--<script>", "a & b > c < d &amp; \\u003c",        "]]> \u2028 \" \\ ünïcødé",
    };
    // This earlier message must not turn up: each page is to carry the one broadcast last before
    // it was loaded.
    server_->broadcast(R"({"title":"an earlier state"})");
    for (const nlohmann::json& title : titles) {
        const std::string message = nlohmann::json{{"title", title}}.dump();
        server_->broadcast(message);
        const Response served = get(expand("/?secret={secret}"), expand("127.0.0.1:{port}"));
        ASSERT_EQ(served.result(), http::status::ok) << message;
        const std::string& body = served.body();
        const std::size_t start = body.find(element);
        ASSERT_NE(start, std::string::npos) << message;
        const std::size_t contentStart = start + element.size();
        // An HTML parser ends the element at the first "</script", in any case.
        std::string lower = body;
        // Lowering the case byte by byte keeps the length, so a position found in `lower` is also
        // right in `body`.
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
        const std::size_t end = lower.find("</script", contentStart);
        ASSERT_NE(end, std::string::npos) << message;
        const std::string content = body.substr(contentStart, end - contentStart);
        // No "<" at all is allowed in the content, so neither a tag nor a comment can begin there.
        // JSON can write the character as an escape, and the next check compares parsed values, so
        // the way it is escaped does not matter.
        EXPECT_EQ(content.find('<'), std::string::npos) << content;
        EXPECT_EQ(nlohmann::json::parse(content), nlohmann::json::parse(message)) << content;
        // The rest of the page is as it was: nothing of the message spilled out.
        EXPECT_EQ(body.substr(end), pageAfterElement) << message;
        EXPECT_EQ(body.substr(0, contentStart), page.substr(0, contentStart)) << message;
        // The length has to be that of the page with the message in it; the length of the file
        // alone would cut the page short.
        EXPECT_EQ(served[http::field::content_length], std::to_string(body.size()));
    }
    // Only the page carries it.
    const Response script = get("/app.js", expand("127.0.0.1:{port}"), cookie(secret_));
    EXPECT_EQ(script.body(), fileText("/app.js"));
}

TEST_F(WebShellServerTest, RequestsWithoutTheSecretOrForAnotherHostAreRefused) {
    // What a page would carry; no refusal may.
    server_->broadcast(R"({"state":"for the page alone"})");
    // In the rows that expect misdirected_request the secret is right, so it is the Host that gets
    // them refused. The unknown file shows a right cookie, so not_found is told to someone who has
    // the secret.
    const struct {
        std::string_view name;
        std::string target;
        std::string host;
        std::string cookieHeader;
        http::status expected;
        std::string secondHost = {};
    } cases[] = {
        {"no secret", "/", "127.0.0.1:{port}", "", http::status::forbidden},
        {"no secret for an asset", "/app.js", "127.0.0.1:{port}", "", http::status::forbidden},
        {"wrong secret", "/?secret={wrong-secret}", "127.0.0.1:{port}", "",
         http::status::forbidden},
        {"wrong cookie", "/app.js", "127.0.0.1:{port}", "corvane_shell_{port}={wrong-secret}",
         http::status::forbidden},
        {"cookie of another port", "/app.js", "127.0.0.1:{port}",
         "corvane_shell_{other-port}={secret}", http::status::forbidden},
        {"secret under another name", "/?token={secret}", "127.0.0.1:{port}", "",
         http::status::forbidden},
        // A comparison over the candidate's length alone would take the empty secret and the
        // prefix; one over the secret's length alone would take the longer one.
        {"empty secret", "/?secret=", "127.0.0.1:{port}", "", http::status::forbidden},
        {"prefix of the secret", "/?secret={secret-prefix}", "127.0.0.1:{port}", "",
         http::status::forbidden},
        {"secret and one more digit", "/?secret={secret}0", "127.0.0.1:{port}", "",
         http::status::forbidden},
        {"empty cookie", "/app.js", "127.0.0.1:{port}",
         "corvane_shell_{port}=", http::status::forbidden},
        {"cookie with a prefix of the secret", "/app.js", "127.0.0.1:{port}",
         "corvane_shell_{port}={secret-prefix}", http::status::forbidden},
        {"cookie with the secret and one more digit", "/app.js", "127.0.0.1:{port}",
         "corvane_shell_{port}={secret}0", http::status::forbidden},
        // Each Host alone is allowed; which one counts would be up to whoever reads them.
        {"two hosts", "/?secret={secret}", "127.0.0.1:{port}", "",
         http::status::misdirected_request, "localhost:{port}"},
        {"foreign host", "/?secret={secret}", "evil.example:{port}", "",
         http::status::misdirected_request},
        {"loopback on another port", "/?secret={secret}", "127.0.0.1:{other-port}", "",
         http::status::misdirected_request},
        {"host without port", "/?secret={secret}", "localhost", "",
         http::status::misdirected_request},
        {"cookie among others", "/style.css", "[::1]:{port}",
         "theme=dark; corvane_shell_{port}={secret}; lang=en", http::status::ok},
        {"unknown file", "/missing.js", "127.0.0.1:{port}", "corvane_shell_{port}={secret}",
         http::status::not_found},
    };
    for (const auto& request : cases) {
        const Response response = get(expand(request.target), expand(request.host),
                                      expand(request.cookieHeader), expand(request.secondHost));
        EXPECT_EQ(response.result(), request.expected) << request.name;
        if (response.result() != http::status::ok) {
            // A refusal must not give away what it refuses: neither the cookie with the secret,
            // nor the page, nor the state broadcast above.
            EXPECT_EQ(response.count(http::field::set_cookie), 0U) << request.name;
            EXPECT_EQ(response.body().find("<html"), std::string::npos) << request.name;
            EXPECT_EQ(response.body().find("for the page alone"), std::string::npos)
                << request.name;
        }
    }
}

TEST_F(WebShellServerTest, UpgradesOnlyFromTheShellsOwnOriginWithTheSecret) {
    const std::string host = "127.0.0.1:{port}";
    const std::string origin = "http://127.0.0.1:{port}";
    const std::string withCookie = "corvane_shell_{port}={secret}";
    // Each refused row differs in one thing from an upgrade that is accepted, so its refusal has
    // one cause. The row with a prefix in the query, for instance, stands against the accepted one
    // with the whole secret there.
    const struct {
        std::string_view name;
        Upgrade upgrade;
        std::optional<http::status> refusal;  // nothing: accepted
    } cases[] = {
        {"same origin with the cookie", {"/socket", host, origin, withCookie}, std::nullopt},
        {"localhost origin and host",
         {"/socket", "localhost:{port}", "http://localhost:{port}", withCookie},
         std::nullopt},
        {"secret in the query", {"/socket?secret={secret}", host, origin, ""}, std::nullopt},
        {"foreign origin",
         {"/socket", host, "http://evil.example:{port}", withCookie},
         http::status::forbidden},
        {"loopback origin on another port",
         {"/socket", host, "http://127.0.0.1:{other-port}", withCookie},
         http::status::forbidden},
        {"https origin",
         {"/socket", host, "https://127.0.0.1:{port}", withCookie},
         http::status::forbidden},
        {"no origin", {"/socket", host, "", withCookie}, http::status::forbidden},
        {"no secret", {"/socket", host, origin, ""}, http::status::forbidden},
        {"wrong secret",
         {"/socket", host, origin, "corvane_shell_{port}={wrong-secret}"},
         http::status::forbidden},
        {"foreign host",
         {"/socket", "evil.example:{port}", origin, withCookie},
         http::status::misdirected_request},
        {"empty cookie",
         {"/socket", host, origin, "corvane_shell_{port}="},
         http::status::forbidden},
        {"prefix of the secret in the query",
         {"/socket?secret={secret-prefix}", host, origin, ""},
         http::status::forbidden},
        // Each header alone is allowed; which one counts would be up to whoever reads them.
        {"two hosts",
         {"/socket", host, origin, withCookie, "localhost:{port}"},
         http::status::misdirected_request},
        {"two origins",
         {"/socket", host, origin, withCookie, "", "http://localhost:{port}"},
         http::status::forbidden},
    };
    for (const auto& attempt : cases) {
        const std::size_t connectionsBefore = connected_.size();
        // Calls upgrade() and not openSocket(), which would throw on a refusal.
        UpgradeResult result = run(upgrade(attempt.upgrade));
        if (attempt.refusal) {
            EXPECT_EQ(result.socket, nullptr) << attempt.name;
            EXPECT_EQ(result.refusal.result(), *attempt.refusal) << attempt.name;
        } else {
            ASSERT_NE(result.socket, nullptr) << attempt.name;
            // The client may see the handshake done before the server has called onConnect, so the
            // count is waited for.
            runUntil([&] { return connected_.size() > connectionsBefore; });
        }
    }
    // Three rows are accepted. A refused attempt that had still reached onConnect would raise the
    // count.
    EXPECT_EQ(connected_.size(), 3U);
}

TEST_F(WebShellServerTest, MessagesGoBothWaysInOrder) {
    auto first = openSocket();
    auto second = openSocket();
    ASSERT_EQ(connected_.size(), 2U);
    const WebClientId firstId = connected_[0];

    // Sent in one go, before any write can finish; below the queue's bound of 256.
    constexpr int kCount = 200;
    std::vector<std::string> sent;
    for (int i = 0; i < kCount; ++i) {
        sent.push_back("{\"to\":\"first\",\"n\":" + std::to_string(i) + "}");
        // The context does not turn inside this loop, so the messages pile up in the client's
        // queue; true says that the server took the message.
        EXPECT_TRUE(server_->send(firstId, sent.back()));
    }
    // Follows the 200 direct messages in the first client's queue, so that client reads 201 in
    // order, while the second one gets this message alone.
    server_->broadcast("{\"to\":\"all\"}");
    sent.push_back("{\"to\":\"all\"}");
    EXPECT_EQ(readMessages(*first, sent.size()), sent);
    EXPECT_EQ(readMessages(*second, 1), std::vector<std::string>{"{\"to\":\"all\"}"});

    std::vector<std::string> written;
    for (int i = 0; i < kCount; ++i) {
        written.push_back("tap " + std::to_string(i));
        write(*first, written.back());
    }
    // A finished write means that the text was handed to the connection, not that the server has
    // read it, so the arrival is waited for.
    runUntil([&] { return received_[firstId].size() == written.size(); });
    EXPECT_EQ(received_[firstId], written);
    EXPECT_TRUE(disconnected_.empty());
}

TEST_F(WebShellServerTest, MessageOutsideTheRulesClosesOnlyThatClient) {
    // Stays connected through both offences and is sent a message after each, to show that the
    // close is limited to the offender.
    auto bystander = openSocket();
    const WebClientId bystanderId = connected_.back();
    const std::size_t limit = WebShellLimits{}.maxMessageBytes;
    // The two offences have different close codes, 1009 for the size and 1003 for the type. The
    // binary message is one byte long, so its size cannot be the reason.
    const struct {
        std::string_view name;
        bool binary;
        std::size_t size;
        std::uint16_t closeCode;
    } cases[] = {
        {"over the size limit", false, limit + 1, websocket::close_code::too_big},
        {"binary", true, 1, websocket::close_code::unknown_data},
    };
    for (const auto& offence : cases) {
        auto offender = openSocket();
        const WebClientId offenderId = connected_.back();
        // The largest allowed message arrives whole.
        write(*offender, std::string(limit, 'x'));
        runUntil([&] { return received_[offenderId].size() == 1; });
        EXPECT_EQ(received_[offenderId][0].size(), limit) << offence.name;

        // Changes the kind of the messages that follow; the one of the largest allowed size before
        // it went out as text.
        offender->binary(offence.binary);
        write(*offender, std::string(offence.size, 'x'));
        EXPECT_EQ(readUntilClosed(*offender), offence.closeCode) << offence.name;
        // The list still holds the offender of the row before, so the last entry has to be this
        // one.
        runUntil([&] { return !disconnected_.empty() && disconnected_.back() == offenderId; });
        // Still the one allowed message: the offending one was not passed on to the handler.
        EXPECT_EQ(received_[offenderId].size(), 1U) << offence.name;
        EXPECT_FALSE(server_->send(offenderId, "gone")) << offence.name;

        EXPECT_TRUE(server_->send(bystanderId, "still here"));
        EXPECT_EQ(readMessages(*bystander, 1), std::vector<std::string>{"still here"});
    }
    EXPECT_EQ(disconnected_.size(), 2U);
}

TEST_F(WebShellServerTest, ClientThatStopsReadingIsDisconnectedWhileOthersKeepReceiving) {
    server_.reset();
    // The bounds are small so that they are reached soon. Eight of the 32 KiB messages below fill
    // 256 KiB, so the bytes run out before the count of 16 does.
    startServer({.maxQueuedMessages = 16, .maxQueuedBytes = 256 * 1024}, context_);
    // A small receive buffer makes the stalled client's socket fill sooner.
    auto stalled = openSocket(4096);
    auto reader = openSocket();
    const WebClientId stalledId = connected_[0];

    std::vector<std::string> received;
    bool readerFailed = false;
    // Runs beside the test and keeps emptying the reader's socket whenever the context turns. It
    // ends with a failure alone, so the flag means that the reader has lost its connection.
    asio::co_spawn(context_, readForeverTask(*reader, received),
                   [&](std::exception_ptr) { readerFailed = true; });

    // Each broadcast waits until the reader has it, so only the stalled client falls behind.
    // Loopback buffers hold a few megabytes before its queue starts to grow.
    const std::string padding(32 * 1024, '.');
    int broadcasts = 0;
    while (disconnected_.empty()) {
        // Bounds the loop at about 125 MiB (4000 times 32 KiB), so that a server that never drops
        // the stalled client fails the test rather than keeping it busy.
        ASSERT_LT(broadcasts, 4000) << "the stalled client was never disconnected";
        // The number in front makes each message different, so that a lost or swapped one shows in
        // the comparison below.
        server_->broadcast(std::to_string(broadcasts++) + padding);
        // Waits for the reader to catch up, but also ends when a client is dropped or the reader
        // fails, as the awaited message might then not come.
        runUntil([&] {
            return received.size() == static_cast<std::size_t>(broadcasts) ||
                   !disconnected_.empty() || readerFailed;
        });
        ASSERT_FALSE(readerFailed);
    }
    EXPECT_EQ(disconnected_, std::vector<WebClientId>{stalledId});

    server_->broadcast("after");
    ++broadcasts;
    runUntil([&] { return received.size() == static_cast<std::size_t>(broadcasts); });
    // Leaves out the last message, which is "after" and has no padding.
    for (int i = 0; i + 1 < broadcasts; ++i) {
        ASSERT_EQ(received[i], std::to_string(i) + padding);
    }
    EXPECT_EQ(received.back(), "after");
    EXPECT_FALSE(readerFailed);

    // The reading coroutine still refers to `received`, `reader` and `readerFailed`, which are
    // locals of this test. Closing the socket makes its read fail, and the wait lets it finish
    // before they go.
    reader->lowestLayer().close();
    runUntil([&] { return readerFailed; });
}

// A page that sends faster than the answers to it go out (a script sending in a loop) is still
// reading: its next messages wait to be read while its answers are queued, rather than its
// queue reaching the bound that disconnects a client that stopped reading. Every message is
// answered, in order.
TEST_F(WebShellServerTest, ClientThatSendsFasterThanItsAnswersGoOutIsSlowedNotDisconnected) {
    server_.reset();
    startServer({.maxQueuedMessages = 16, .maxQueuedBytes = 256 * 1024}, context_);
    // Replaces the fixture's handlers. onConnect must still fill connected_, as openSocket() waits
    // for it.
    server_->setHandlers({
        .onConnect = [this](WebClientId client) { connected_.push_back(client); },
        .onMessage =
            [this](WebClientId client, std::string_view text) {
                server_->send(client, "answer to " + std::string(text));
            },
        .onDisconnect = [this](WebClientId client) { disconnected_.push_back(client); },
    });
    auto sender = openSocket();

    // Far more than the 16 messages the queue may hold, so without slowing the sender down its
    // answers could pass the bound.
    constexpr std::size_t kMessages = 2000;
    std::vector<std::string> sent;
    for (std::size_t n = 0; n < kMessages; ++n) {
        sent.push_back("message " + std::to_string(n));
    }
    int finishedTasks = 0;
    std::vector<std::string> answers;
    // Writing and reading run side by side: the sender does not wait for an answer before its next
    // message. The task gets its own copy of `sent`, which is compared with the answers at the
    // end.
    asio::co_spawn(context_, writeAllTask(*sender, sent),
                   [&](std::exception_ptr) { ++finishedTasks; });
    // A reader that fails counts as finished too, but with an empty list, so the size check below
    // reports it without waiting for the deadline.
    asio::co_spawn(context_, readTask(*sender, kMessages),
                   [&](std::exception_ptr, std::vector<std::string> messages) {
                       answers = std::move(messages);
                       ++finishedTasks;
                   });
    runUntil([&] { return finishedTasks == 2; });

    EXPECT_TRUE(disconnected_.empty());
    ASSERT_EQ(answers.size(), kMessages);
    for (std::size_t n = 0; n < kMessages; ++n) {
        ASSERT_EQ(answers[n], "answer to " + sent[n]);
    }
}

TEST_F(WebShellServerTest, StopClosesEveryConnectionSoThatRunReturns) {
    // Three kinds of connection are open at stop(): a socket that is being read, one that is not,
    // and an idle HTTP connection that was kept alive. Each could keep run() from returning in its
    // own way.
    auto listening = openSocket();
    auto stalled = openSocket(4096);
    const WebClientId stalledId = connected_[1];
    // More than loopback buffers hold (a few megabytes), so that the server still has a write
    // pending at stop(), yet under the queue's bounds.
    const std::string padding(64 * 1024, '.');
    // Sixty messages of 64 KiB come to 3.75 MiB.
    for (int i = 0; i < 60; ++i) {
        server_->send(stalledId, padding);
    }
    bool loaded = false;
    std::optional<boost::system::error_code> idleEnd;
    asio::co_spawn(context_, idleKeepAliveTask(loaded, idleEnd), asio::detached);
    std::optional<std::uint16_t> closeCode;
    asio::co_spawn(context_, readUntilClosedTask(*listening, closeCode), asio::detached);
    // The idle connection has to exist, with its first response complete, before stop() is called.
    runUntil([&] { return loaded; });

    const std::size_t disconnectsBefore = disconnected_.size();
    server_->stop();
    // Returns as soon as no work is left. stopped() then tells the two endings apart: true means
    // that the context ran dry, false that the deadline came first.
    context_.run_for(kDeadline);
    EXPECT_TRUE(context_.stopped()) << "run() still had work after stop()";
    ASSERT_TRUE(closeCode.has_value());
    EXPECT_EQ(*closeCode, websocket::close_code::going_away);
    ASSERT_TRUE(idleEnd.has_value());
    // Beast reports this when the peer closes between two messages, so the server ended the
    // connection without cutting a response off.
    EXPECT_EQ(*idleEnd, http::error::end_of_stream);
    // The host may be going away: no handler runs after stop().
    EXPECT_EQ(disconnected_.size(), disconnectsBefore);
    // After stop() even a client that was connected a moment ago is refused, and send() says so.
    EXPECT_FALSE(server_->send(connected_[0], "too late"));
}

TEST_F(WebShellServerTest, StopDeliversWhatWasSentBeforeItThenCloses) {
    auto reader = openSocket();
    // More than loopback buffers hold, so that its write is still under way at stop().
    const std::string large(3 * 1024 * 1024, 'x');
    server_->send(connected_[0], large);
    server_->send(connected_[0], "the last state");
    // The client has read nothing so far, and its reading starts after this call. Both messages
    // therefore have to get through while the server is already closing.
    server_->stop();

    std::vector<std::string> received;
    std::optional<std::uint16_t> closeCode;
    asio::co_spawn(context_, readUntilClosedTask(*reader, closeCode, &received), asio::detached);
    context_.run_for(kDeadline);
    ASSERT_TRUE(closeCode.has_value());
    EXPECT_EQ(*closeCode, websocket::close_code::going_away);
    ASSERT_EQ(received.size(), 2U);
    // Compared inside EXPECT_TRUE, so that a failure prints the size and not three megabytes of
    // text.
    EXPECT_TRUE(received[0] == large)
        << "the large message arrived with " << received[0].size() << " bytes";
    EXPECT_EQ(received[1], "the last state");
}

TEST_F(WebShellServerTest, ConnectionsServedBySeveralThreadsKeepTheirOrder) {
    server_.reset();
    // The server runs on the other context and its threads, while the clients stay on context_ and
    // the test thread. Their coroutines and the results they fill thus need no lock.
    startServer({}, threaded_.context);
    // Runs on the server's threads: sends back to the client from inside a handler.
    server_->setHandlers({.onMessage = [this](WebClientId client, std::string_view text) {
        server_->send(client, "echo " + std::string(text));
    }});
    // Starts after the handlers are set, so no server thread can use them while they are being
    // replaced.
    threaded_.start(2);

    constexpr int kClients = 3;
    constexpr int kMessages = 100;
    std::vector<std::unique_ptr<Socket>> sockets;
    for (int i = 0; i < kClients; ++i) {
        // openSocket() would wait for connected_ to grow, but these handlers have no onConnect.
        // Leaving it out also keeps the server's threads away from the fixture's vectors.
        UpgradeResult result = run(upgrade(sameOriginWithCookie()));
        ASSERT_NE(result.socket, nullptr);
        sockets.push_back(std::move(result.socket));
        sockets.back()->text(true);
    }
    std::vector<std::vector<std::string>> sent(kClients);
    std::vector<std::vector<std::string>> echoes(kClients);
    int finishedTasks = 0;
    for (int i = 0; i < kClients; ++i) {
        for (int n = 0; n < kMessages; ++n) {
            sent[i].push_back("client " + std::to_string(i) + " message " + std::to_string(n));
        }
        asio::co_spawn(context_, writeAllTask(*sockets[i], sent[i]),
                       [&](std::exception_ptr) { ++finishedTasks; });
        // `i` is captured by value, as the loop has moved on by the time the handler runs. The
        // vectors are captured by reference and got their full size beforehand.
        asio::co_spawn(context_, readTask(*sockets[i], kMessages),
                       [&, i](std::exception_ptr, std::vector<std::string> messages) {
                           echoes[i] = std::move(messages);
                           ++finishedTasks;
                       });
    }
    // Two tasks for each of the three clients, one writing and one reading, make six.
    runUntil([&] { return finishedTasks == 2 * kClients; });
    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(echoes[i].size(), sent[i].size()) << "client " << i;
        for (int n = 0; n < kMessages; ++n) {
            // Order is checked within a client. Nothing is said about the order between clients,
            // whose connections may be served at the same time.
            EXPECT_EQ(echoes[i][n], "echo " + sent[i][n]);
        }
    }

    server_->stop();
    // Sized up front, because the coroutines hold references to the elements, which would not
    // survive the vector growing.
    std::vector<std::optional<std::uint16_t>> closeCodes(kClients);
    for (int i = 0; i < kClients; ++i) {
        asio::co_spawn(context_, readUntilClosedTask(*sockets[i], closeCodes[i]), asio::detached);
    }
    // The clients answer the closing handshakes while the server's threads run out of work.
    runUntil([&] {
        // Nobody stops this context before the wait ends, so a count of 2 means that both threads
        // came back from run() because the server left no work behind.
        return threaded_.finished == 2 &&
               std::ranges::all_of(closeCodes, [](const auto& code) { return code.has_value(); });
    });
    for (const auto& code : closeCodes) {
        EXPECT_EQ(*code, websocket::close_code::going_away);
    }
    // Destroyed here, when its threads are done, and so before the fixture takes the contexts
    // down.
    server_.reset();
}

}  // namespace
}  // namespace corvane::test
