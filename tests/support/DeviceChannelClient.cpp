/*
 * Gives tests blocking calls over an asynchronous TLS WebSocket. A call starts one operation with
 * an Outcome on its own stack, then runUntilDone turns the io_context on the calling thread until
 * Completion fills that Outcome or the deadline passes. The constructor connects, secures and
 * upgrades in that order, and throws if a step fails. Incoming messages pass through one shared
 * buffer, from which receiveText copies the text that receive parses and waitForMessage filters. A
 * time-out closes the socket, so it ends the conversation and not just the one wait.
 */
#include "DeviceChannelClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <stdexcept>

#include "devicechannel/DeviceMessages.h"
#include "devicechannel/ServiceMessages.h"
#include "tls/ClientTls.h"
#include "tls/TrustAnchors.h"
#include "wire/WebSocketConnection.h"

namespace corvane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// `done` says that the handler ran, not that the operation succeeded: a caller must look at
// `failure` too.
struct Outcome {
    bool done = false;
    bool timedOut = false;
    beast::error_code failure;
};

// The completion handler of every operation.
struct Completion {
    // Points into the waiting caller's stack frame, so the handler must have run before that
    // caller returns.
    Outcome* outcome;
    void operator()(beast::error_code failure) const {
        outcome->failure = failure;
        outcome->done = true;
    }
    // Reads and writes also report a byte count, which is dropped here.
    void operator()(beast::error_code failure, std::size_t) const { (*this)(failure); }
};

// The phone's TLS to the device channel, trusting the test CA.
asio::ssl::context deviceChannelTls(const std::filesystem::path& caFile) {
    auto anchors = tls::TrustAnchors::fromPemFile(caFile);
    if (!anchors) {
        throw std::runtime_error("device channel TLS setup: cannot use " + caFile.string());
    }
    auto made = tls::makeClientTls({.extraAnchors = &*anchors, .systemStoreOnDemand = true});
    if (!made) {
        throw std::runtime_error("device channel TLS setup: " + made.error().message);
    }
    return std::move(*made);
}

}  // namespace

struct DeviceChannelClient::Connection {
    explicit Connection(const std::filesystem::path& caFile) : tls(deviceChannelTls(caFile)) {}

    // `io` and `tls` come before `socket`, which is built from both; members are destroyed in
    // reverse order, so the socket goes first.
    asio::io_context io;
    asio::ssl::context tls;
    wire::TlsWebSocket socket{io.get_executor(), tls};
    beast::flat_buffer buffer;
    bool closed = false;

    // Runs the loop until `outcome` is done or `timeout` passed. On time-out the socket is
    // closed, so that the operation's handler runs (with an error) before this returns.
    bool runUntilDone(Outcome& outcome, std::chrono::milliseconds timeout) {
        // An io_context that ran out of work stays stopped. Without the restart, the next
        // operation's handlers would not run and the loop below would spin until its deadline.
        io.restart();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // One operation may take several handlers, as a TLS handshake does, so a single run is not
        // enough and `done` is tested after each.
        while (!outcome.done && std::chrono::steady_clock::now() < deadline) {
            io.run_one_until(deadline);
        }
        if (!outcome.done) {
            // Kept apart from `done` and `failure`, because the cancelled operation's handler sets
            // both of those while run() drains the loop.
            outcome.timedOut = true;
            socket.lowestLayer().close();
            io.restart();
            io.run();
            closed = true;
        }
        return !outcome.timedOut;
    }

    // Reads one message; false when the connection ended or nothing came in time.
    bool read(std::chrono::milliseconds timeout, Outcome& outcome) {
        // A read appends to the buffer, so the previous message has to go first.
        buffer.clear();
        socket.read(buffer, Completion{&outcome});
        return runUntilDone(outcome, timeout) && !outcome.failure;
    }

    void write(const std::string& payload, bool text) {
        Outcome outcome;
        // Chooses the frame type for the write that follows. `payload` is only referenced by the
        // write, which is over by the time runUntilDone returns.
        socket.text(text);
        socket.write(asio::buffer(payload), Completion{&outcome});
        runUntilDone(outcome, kWait);
    }
};

DeviceChannelClient::DeviceChannelClient(std::uint16_t port, const std::filesystem::path& caFile)
    : connection_(std::make_unique<Connection>(caFile)) {
    auto& c = *connection_;
    // Has to precede the TLS handshake, where the name is used; the TCP connection itself goes to
    // the numeric address.
    if (const auto failure = c.socket.requireServerName("localhost")) {
        throw std::runtime_error("device channel TLS setup: " + failure.message());
    }

    auto& tcp = c.socket.lowestLayer();
    // Throws in every case, so no step runs after a failed one. A time-out is named as such, since
    // `failure` would then only show the cancellation.
    const auto fail = [](const char* step, const Outcome& outcome) {
        throw std::runtime_error(std::string("device channel ") + step + ": " +
                                 (outcome.timedOut ? "timed out" : outcome.failure.message()));
    };
    Outcome connected;
    tcp.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                      Completion{&connected});
    if (!c.runUntilDone(connected, kWait) || connected.failure) {
        fail("connect", connected);
    }
    Outcome secured;
    c.socket.tlsHandshake(asio::ssl::stream_base::client, Completion{&secured});
    if (!c.runUntilDone(secured, kWait) || secured.failure) {
        fail("TLS handshake", secured);
    }
    Outcome upgraded;
    c.socket.handshake("localhost:" + std::to_string(port), "/", Completion{&upgraded});
    if (!c.runUntilDone(upgraded, kWait) || upgraded.failure) {
        fail("WebSocket handshake", upgraded);
    }
}

DeviceChannelClient::~DeviceChannelClient() {
    // Drops the TCP connection without a close frame; close() is the orderly way out. The error
    // code overload keeps the destructor from throwing.
    beast::error_code ignored;
    connection_->socket.lowestLayer().socket().close(ignored);
}

void DeviceChannelClient::sendText(const std::string& text) {
    connection_->write(text, true);
}

void DeviceChannelClient::sendBinary(const std::string& bytes) {
    connection_->write(bytes, false);
}

std::optional<std::string> DeviceChannelClient::receiveText(std::chrono::milliseconds timeout) {
    auto& c = *connection_;
    if (c.closed) {
        return std::nullopt;
    }
    Outcome outcome;
    if (!c.read(timeout, outcome)) {
        // Set for any failed read, so later calls return none at once without touching the socket.
        c.closed = true;
        return std::nullopt;
    }
    return beast::buffers_to_string(c.buffer.data());
}

std::optional<nlohmann::json> DeviceChannelClient::receive(std::chrono::milliseconds timeout) {
    const auto text = receiveText(timeout);
    if (!text) {
        return std::nullopt;
    }
    // With exceptions turned off, text that is not JSON gives a discarded value, which
    // waitForMessage skips because it is not an object.
    return nlohmann::json::parse(*text, nullptr, false);
}

std::optional<nlohmann::json> DeviceChannelClient::waitForMessage(
    const std::string& type, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One deadline covers all the messages read. With a timeout of 1000 ms and an unwanted
        // message after 400 ms, the next read gets about 600 ms. The clamp below turns a deadline
        // already past into a zero wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto message = receive(std::max(left, std::chrono::milliseconds(0)));
        if (!message) {
            return std::nullopt;
        }
        // The object test comes first because value() throws on arrays, strings and other
        // non-objects.
        if (message->is_object() && message->value("type", "") == type) {
            return message;
        }
    }
}

std::optional<std::uint16_t> DeviceChannelClient::waitForClose(std::chrono::milliseconds timeout) {
    auto& c = *connection_;
    for (;;) {
        Outcome outcome;
        if (c.read(timeout, outcome)) {
            continue;  // a message before the close
        }
        c.closed = true;
        // Tested before `failure`, which a time-out fills in as well. After that, `closed` means
        // that a close frame came, so its code is returned; other errors, such as a reset, give 0.
        if (outcome.timedOut) {
            return std::nullopt;
        }
        if (outcome.failure == websocket::error::closed) {
            return c.socket.closeReason().code;
        }
        return 0;
    }
}

std::string DeviceChannelClient::registerDevice(const std::string& deviceId,
                                                const std::string& topic,
                                                const std::string& environment) {
    sendText(devicechannel::toText(devicechannel::RegisterMessage{deviceId, topic, environment}));
    // Takes exactly one message, so one that arrives ahead of the answer makes the result "".
    const auto text = receiveText();
    if (!text) {
        return {};
    }
    const auto answer = devicechannel::parseServiceMessage(*text);
    // Null both when the text did not parse and when it is another kind of message; the topic must
    // then match the one sent.
    const auto* registered =
        answer ? std::get_if<devicechannel::RegisteredMessage>(&*answer) : nullptr;
    if (registered == nullptr || registered->topic != topic) {
        return {};
    }
    return registered->deviceToken;
}

void DeviceChannelClient::ack(const std::string& apnsId) {
    sendText(devicechannel::toText(devicechannel::AckMessage{apnsId}));
}

void DeviceChannelClient::close() {
    auto& c = *connection_;
    if (c.closed) {
        return;
    }
    // The result of the closing handshake is not looked at: the connection counts as closed either
    // way, and a second call does nothing.
    Outcome outcome;
    c.socket.close(websocket::close_code::normal, Completion{&outcome});
    c.runUntilDone(outcome, kWait);
    c.closed = true;
}

}  // namespace corvane::test
