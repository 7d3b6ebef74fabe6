/*
 * Implements a blocking WebSocket client on top of asynchronous reads and writes. Each call that
 * has a timeout starts its operations, runs the private io_context on the calling thread until
 * they complete or the deadline passes, and on a timeout cancels them and waits for their
 * handlers. connect must come first, and one thread at a time may use the client, since all calls
 * share one socket and one read buffer.
 */
#include "ShellSocketClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>

#include "wire/WebSocketConnection.h"

namespace corvane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct ShellSocketClient::State {
    asio::io_context context;
    // Built on the context above, so it has to be declared after it: members are destroyed in
    // reverse order, and the socket must go first.
    wire::PlainWebSocket socket{context.get_executor()};
    beast::flat_buffer buffer;
    bool readDone = false;
    boost::system::error_code readError;
};

ShellSocketClient::ShellSocketClient() : state_(std::make_unique<State>()) {}

// Defined here and not in the header because unique_ptr needs the complete State to delete it.
ShellSocketClient::~ShellSocketClient() = default;

void ShellSocketClient::connect(std::uint16_t port, const std::string& target) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    state_->socket.lowestLayer().connect(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // Set before the handshake, as the Origin header travels in the upgrade request.
    state_->socket.decorateRequest([origin = "http://" + host](websocket::request_type& request) {
        request.set(beast::http::field::origin, origin);
    });
    boost::system::error_code error;
    state_->socket.handshake(host, target, error);
    if (error) {
        throw std::runtime_error("WebSocket handshake with the shell failed: " + error.message());
    }
    state_->socket.text(true);
}

void ShellSocketClient::sendText(const std::string& text) {
    boost::system::error_code error;
    state_->socket.write(asio::buffer(text), error);
    if (error) {
        throw boost::system::system_error(error);
    }
}

// Returns none both for a timeout and for a connection that ended; the caller cannot tell them
// apart.
std::optional<std::string> ShellSocketClient::receiveText(
    std::chrono::steady_clock::duration timeout) {
    State& state = *state_;
    state.readDone = false;
    state.socket.read(state.buffer, [&state](boost::system::error_code error, std::size_t) {
        state.readError = error;
        state.readDone = true;
    });
    // An io_context that ran out of work stays stopped, and without the restart a second call
    // would run no handler.
    state.context.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!state.readDone && std::chrono::steady_clock::now() < deadline) {
        state.context.run_one_until(deadline);
    }
    if (!state.readDone) {
        state.socket.lowestLayer().cancel();
        state.context.restart();
        // The cancelled read still completes with an error. Its handler has to run before the
        // return, so that no read is left pending on the shared buffer.
        while (!state.readDone) {
            state.context.run_one();
        }
        return std::nullopt;
    }
    if (state.readError) {
        return std::nullopt;
    }
    std::string text = beast::buffers_to_string(state.buffer.data());
    // Without this the next message would be appended to this one.
    state.buffer.consume(state.buffer.size());
    return text;
}

// Keeps a chain of writes and a chain of reads going side by side, so a peer that answers while
// texts are still going out cannot block the sending. After a write fails, the loop still runs
// until the pending read ends or the deadline passes.
bool ShellSocketClient::sendAllWhileReading(const std::vector<std::string>& texts,
                                            const std::function<bool(const std::string&)>& received,
                                            std::chrono::steady_clock::duration timeout) {
    State& state = *state_;
    std::size_t written = 0;
    bool writing = false;
    bool reading = false;
    bool doneReading = false;
    bool failed = false;
    bool cancelled = false;  // past the deadline: nothing more is started
    // One write and one read may be pending at a time; each starts the next from its completion.
    std::function<void()> writeNext = [&] {
        if (written == texts.size() || cancelled) {
            return;
        }
        writing = true;
        state.socket.write(asio::buffer(texts[written]),
                           [&](boost::system::error_code error, std::size_t) {
                               writing = false;
                               if (error) {
                                   failed = true;
                                   return;
                               }
                               // Counted only once the write has completed, so texts[written] is
                               // always the text in flight, and the total tells whether all went
                               // out.
                               ++written;
                               writeNext();
                           });
    };
    std::function<void()> readNext = [&] {
        reading = true;
        state.socket.read(state.buffer, [&](boost::system::error_code error, std::size_t) {
            reading = false;
            if (error) {
                failed = true;
                return;
            }
            const std::string text = beast::buffers_to_string(state.buffer.data());
            state.buffer.consume(state.buffer.size());
            // A message that arrives while the operations are being cancelled is dropped, and no
            // further read starts.
            if (cancelled) {
                return;
            }
            if (received(text)) {
                readNext();
            } else {
                doneReading = true;
            }
        });
    };
    writeNext();
    readNext();
    state.context.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((writing || reading) && std::chrono::steady_clock::now() < deadline) {
        state.context.run_one_until(deadline);
    }
    if (writing || reading) {
        cancelled = true;
        state.socket.lowestLayer().cancel();
        state.context.restart();
        // The handlers refer to this function's locals, so both chains must have ended before it
        // returns.
        while (writing || reading) {
            state.context.run_one();
        }
        return false;
    }
    // With no texts to send, success still needs `received` to have returned false once.
    return !failed && doneReading && written == texts.size();
}

void ShellSocketClient::close() {
    boost::system::error_code error;
    // The error is taken and dropped, so closing a connection that has already ended does not
    // throw.
    state_->socket.close(websocket::close_code::normal, error);
}

}  // namespace corvane::test
