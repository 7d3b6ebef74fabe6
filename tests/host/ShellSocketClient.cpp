#include "ShellSocketClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace corvane::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct ShellSocketClient::State {
    net::io_context context;
    websocket::stream<beast::tcp_stream> socket{context};
    beast::flat_buffer buffer;
    bool readDone = false;
    boost::system::error_code readError;
};

namespace {

// One named handler type for the one asynchronous operation (see the project's build notes).
struct ReadHandler {
    bool* done;
    boost::system::error_code* result;
    void operator()(boost::system::error_code error, std::size_t) const {
        *result = error;
        *done = true;
    }
};

struct OriginDecorator {
    std::string origin;
    void operator()(websocket::request_type& request) const {
        request.set(beast::http::field::origin, origin);
    }
};

}  // namespace

ShellSocketClient::ShellSocketClient() : state_(std::make_unique<State>()) {}

ShellSocketClient::~ShellSocketClient() = default;

void ShellSocketClient::connect(std::uint16_t port, const std::string& target) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    beast::get_lowest_layer(state_->socket)
        .connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port));
    state_->socket.set_option(websocket::stream_base::decorator(OriginDecorator{"http://" + host}));
    boost::system::error_code error;
    state_->socket.handshake(host, target, error);
    if (error) {
        throw std::runtime_error("WebSocket handshake with the shell failed: " + error.message());
    }
    state_->socket.text(true);
}

void ShellSocketClient::sendText(const std::string& text) {
    state_->socket.write(net::buffer(text));
}

std::optional<std::string> ShellSocketClient::receiveText(
    std::chrono::steady_clock::duration timeout) {
    State& state = *state_;
    state.readDone = false;
    state.socket.async_read(state.buffer, ReadHandler{&state.readDone, &state.readError});
    state.context.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!state.readDone && std::chrono::steady_clock::now() < deadline) {
        state.context.run_one_until(deadline);
    }
    if (!state.readDone) {
        beast::get_lowest_layer(state.socket).cancel();
        state.context.restart();
        while (!state.readDone) {
            state.context.run_one();
        }
        return std::nullopt;
    }
    if (state.readError) {
        return std::nullopt;
    }
    std::string text = beast::buffers_to_string(state.buffer.data());
    state.buffer.consume(state.buffer.size());
    return text;
}

void ShellSocketClient::close() {
    boost::system::error_code error;
    state_->socket.close(websocket::close_code::normal, error);
}

}  // namespace corvane::test
