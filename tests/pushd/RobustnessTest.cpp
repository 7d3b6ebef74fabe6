/*
 * Sends malformed TLS, HTTP/2, HTTP/1.1 and WebSocket input to a running pushd and checks that it
 * still serves well-formed clients afterwards. Raw bytes go out through one helper that drives an
 * event loop of its own until pushd closes the connection or a deadline passes. HTTP/2 input is
 * put together from the connection preface and hand-built frames, so lengths, flags and stream ids
 * can be wrong on purpose. Cases that need an answer per stream or per message use the HTTP/2 test
 * client and the fixture's device client instead. Both tests end with an ordinary push or
 * registration, which shows that the process outlived the input.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "Http2TestClient.h"
#include "PushdFixture.h"
#include "tls/ClientTls.h"
#include "tls/TrustAnchors.h"

// Garbage on both sockets never brings pushd down: after each kind the service still answers,
// and at the end it stops cleanly (under the sanitizers a report would fail that).

namespace corvane::pushd::testing {
namespace {

using namespace std::string_literals;

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kWait = std::chrono::seconds(30);

// Writes `bytes` over plain TCP or TLS (offering `alpn`), then reads until pushd closes the
// connection or `waitForClose` is false. True when pushd closed it.
bool sendRaw(std::uint16_t port, const std::string& bytes, bool overTls,
             const std::string& alpn = "\x02h2", bool waitForClose = true) {
    // Handlers run only inside the loop at the end of this function, on the calling thread, so
    // they may hold references to the locals. The context is declared first and so destroyed last,
    // after the stream that uses it; a handler still pending at the deadline is destroyed without
    // being called.
    asio::io_context io;
    const auto anchors = tls::TrustAnchors::fromPemFile(test::testPkiDir() / "ca.pem");
    if (!anchors) {
        ADD_FAILURE() << "the test CA cannot be read";
        return false;
    }
    auto context = tls::makeClientTls({.extraAnchors = &*anchors, .systemStoreOnDemand = true});
    if (!context) {
        ADD_FAILURE() << context.error().message;
        return false;
    }
    ssl::stream<tcp::socket> stream(io, *context);
    // ALPN names go on the wire with a length byte in front: "\x02h2" is the length 2 and then
    // "h2". An empty string clears the list, and the handshake then offers no protocol.
    SSL_set_alpn_protos(stream.native_handle(), reinterpret_cast<const unsigned char*>(alpn.data()),
                        static_cast<unsigned int>(alpn.size()));
    std::array<char, 4096> sink{};
    bool closedByPeer = false;
    bool done = false;

    // A std::function because the lambda has to name itself to start the next read. What arrives
    // is overwritten in the sink and never looked at; only the end of the connection counts.
    std::function<void()> readUntilClosed = [&] {
        auto onRead = [&](const boost::system::error_code& failure, std::size_t) {
            // A reset or a missing TLS shutdown counts as a close just as a clean end of stream
            // does.
            if (failure) {
                closedByPeer = true;
                done = true;
            } else {
                readUntilClosed();
            }
        };
        if (overTls) {
            stream.async_read_some(asio::buffer(sink), onRead);
        } else {
            stream.next_layer().async_read_some(asio::buffer(sink), onRead);
        }
    };
    // The write's own error is ignored: pushd may close before it has taken all the bytes, and the
    // read that follows then reports that close.
    const auto afterWrite = [&](const boost::system::error_code&, std::size_t) {
        if (waitForClose) {
            readUntilClosed();
        } else {
            done = true;
        }
    };
    stream.next_layer().async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
        [&](const boost::system::error_code& failure) {
            // A failed connect, like a failed handshake below, ends the loop with closedByPeer
            // still false, so it cannot pass for pushd having closed on the garbage.
            if (failure) {
                done = true;
                return;
            }
            // Without TLS the bytes go straight to the TCP socket under the stream, whose TLS
            // state is never used.
            if (!overTls) {
                asio::async_write(stream.next_layer(), asio::buffer(bytes), afterWrite);
                return;
            }
            stream.async_handshake(ssl::stream_base::client,
                                   [&](const boost::system::error_code& e) {
                                       if (e) {
                                           done = true;
                                           return;
                                       }
                                       asio::async_write(stream, asio::buffer(bytes), afterWrite);
                                   });
        });
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Each round runs at most one handler. If pushd keeps the connection open, the loop ends at
    // the deadline and the function returns false, which fails the expectation.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.run_one_until(deadline);
    }
    return closedByPeer;
}

// Builds an HTTP/2 frame: a 9-byte header with a 24-bit length, type, flags and stream id, then
// the payload. The declared length may differ from the real one: 4000 is 0x000FA0 and goes out as
// 00 0F A0 even if a single payload byte follows.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t streamId,
                  const std::string& payload, std::optional<std::uint32_t> declaredLength = {}) {
    const auto length = declaredLength.value_or(static_cast<std::uint32_t>(payload.size()));
    std::string bytes;
    bytes += static_cast<char>((length >> 16) & 0xFF);
    bytes += static_cast<char>((length >> 8) & 0xFF);
    bytes += static_cast<char>(length & 0xFF);
    bytes += static_cast<char>(type);
    bytes += static_cast<char>(flags);
    // The top bit of the stream id field is reserved in HTTP/2, so it is masked off and 31 bits
    // remain.
    bytes += static_cast<char>((streamId >> 24) & 0x7F);
    bytes += static_cast<char>((streamId >> 16) & 0xFF);
    bytes += static_cast<char>((streamId >> 8) & 0xFF);
    bytes += static_cast<char>(streamId & 0xFF);
    return bytes + payload;
}

const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// A client's preface must be followed by a SETTINGS frame, type 0x4, which may be empty. With it
// in place pushd gets past the opening and reaches the broken frame after it.
const std::string kEmptySettings = frame(0x4, 0, 0, "");
constexpr std::uint8_t kHeaders = 0x1;
constexpr std::uint8_t kData = 0x0;
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;

using Robustness = PushdFixture;

TEST_F(Robustness, GarbageOnTheProviderSocket) {
    // This device stays connected through all the garbage, so the messages received at the end
    // also show that its connection was left alone.
    auto device = connectDevice();
    const auto deviceToken = device->registerDevice("device-a");
    const auto port = pushd_->providerPort();
    const std::string noise =
        "\x16\x03\x01\xff\xff garbage \x00\xff\x80" + std::string(3000, '\x7f');

    EXPECT_TRUE(sendRaw(port, noise, false)) << "not TLS at all";
    EXPECT_TRUE(sendRaw(port, noise, true)) << "TLS, then no HTTP/2 preface";
    EXPECT_TRUE(sendRaw(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true)) << "HTTP/1.1 inside h2";
    // 0xFF starts an indexed HPACK field whose number goes on in the next byte, and each further
    // 0xFF again says that more follows, so the block ends inside the number.
    EXPECT_TRUE(
        sendRaw(port,
                kPreface + kEmptySettings +
                    frame(kHeaders, kEndHeaders | kEndStream, 1, "\xff\xff\xff\xff\xff\xff"),
                true))
        << "HEADERS with a broken HPACK block";
    EXPECT_TRUE(sendRaw(port, kPreface + kEmptySettings + frame(kData, kEndStream, 0, "abc"), true))
        << "DATA on stream 0";
    // The s suffix keeps the leading zero byte; a plain literal would end there and leave an
    // empty, valid frame. The payload sets 0x0004, the initial window size, to 0xFFFFFFFF, while
    // HTTP/2 allows at most 2^31-1.
    EXPECT_TRUE(sendRaw(port, kPreface + frame(0x4, 0, 0, "\x00\x04\xff\xff\xff\xff"s), true))
        << "window size over the limit";
    // Truncated: a frame header that promises more than ever comes, then the client leaves.
    sendRaw(port, kPreface + kEmptySettings + frame(kHeaders, kEndHeaders, 1, "\x82", 4000), true,
            "\x02h2", false);
    // The first 10 of the preface's 24 bytes, "PRI * HTTP", and then the connection is dropped.
    sendRaw(port, kPreface.substr(0, 10), true, "\x02h2", false);
    // A request whose stream never ends, then the client leaves.
    sendRaw(port, kPreface + kEmptySettings + frame(kHeaders, kEndHeaders, 1, "\x83\x86\x84"), true,
            "\x02h2", false);

    {
        // Oversized header list: over the limit pushd advertises, answered 431 on that stream
        // alone. libcurl may refuse to send it at all, so this goes out over plain nghttp2.
        Http2TestClient client(port, test::testPkiDir() / "ca.pem");
        auto call = alertPush(deviceToken, token_);
        // The filler's 20000 bytes alone exceed the 16 * 1024 = 16384 that pushd advertises,
        // whatever the other headers add.
        call.headers.push_back("x-filler: " + std::string(20000, 'f'));
        const auto oversized = client.submit(call);
        ASSERT_TRUE(client.waitUntilClosed(oversized));
        EXPECT_EQ(client.setting(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE), 16u * 1024);
        EXPECT_EQ(client.stream(oversized).status, 431);
        EXPECT_EQ(nlohmann::json::parse(client.stream(oversized).body, nullptr, false),
                  (nlohmann::json{{"reason", "HeadersTooLarge"}}));
        // Sent on the same connection, so its answer shows that only the oversized stream was
        // refused. The token has the right length but was never issued, hence 400.
        const auto next = client.submit(alertPush(std::string(64, 'a'), token_));
        ASSERT_TRUE(client.waitUntilClosed(next));
        EXPECT_EQ(client.stream(next).status, 400);
    }
    // Invalid UTF-8 and odd bytes in header values and body.
    auto odd = alertPush(deviceToken, token_, "{\"aps\":{\"alert\":\"\xff\xfe\"}}");
    odd.headers.push_back("apns-collapse-id: \xc3\x28");
    EXPECT_EQ(connectProvider()->call(odd).reason(), "BadPayload");

    // The device hears of that refusal in valid JSON, the odd bytes replaced.
    const auto refused = device->receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["type"], "refused") << refused->dump();
    EXPECT_EQ((*refused)["reason"], "BadPayload");
    // 0xC3 announces a two-byte character, but 0x28 cannot continue one. The first byte becomes
    // U+FFFD and the second stays as the "(" it is.
    EXPECT_EQ((*refused)["collapseId"], "\uFFFD(");
    EXPECT_FALSE(refused->contains("payload")) << refused->dump();

    auto fine = alertPush(deviceToken, token_);
    fine.headers.push_back("apns-id: 99999999-0000-4000-8000-000000000001");
    EXPECT_EQ(connectProvider()->call(fine).status, 200);
    const auto delivered = device->receive();
    ASSERT_TRUE(delivered);
    EXPECT_EQ((*delivered)["apnsId"], "99999999-0000-4000-8000-000000000001");
}

TEST_F(Robustness, GarbageOnTheDeviceSocket) {
    const auto port = pushd_->devicePort();
    EXPECT_TRUE(sendRaw(port, "\x01\x02\x03 not TLS "s + std::string(2000, '\0'), false, ""));
    EXPECT_TRUE(
        sendRaw(port, "BREW /pot HTTP/1.1\r\n" + std::string(10000, 'h') + "\r\n\r\n", true, ""));
    // The upgrade lacks only Sec-WebSocket-Key, without which a server cannot compute its accept
    // header.
    EXPECT_TRUE(sendRaw(port,
                        "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
                        true, ""))
        << "an upgrade without a key";
    sendRaw(port, "GET / HTTP/1.1\r\nHost: local", true, "", false);

    {
        // Invalid UTF-8 in a text message ends the connection with a protocol error.
        auto device = connectDevice();
        device->sendText("{\"type\":\"register\",\"deviceId\":\"\xff\xfe\",\"topic\":\"a\"}");
        EXPECT_EQ(device->waitForClose(), 1007);  // invalid frame payload data
    }
    {
        // A message over the size cap ends the connection: with "message too big", or with a
        // reset when pushd closes while the rest of the message is still unread.
        auto device = connectDevice();
        // The message is well-formed JSON, so its size is the only ground for ending the
        // connection.
        device->sendText(R"({"type":"ack","apnsId":")" + std::string(100 * 1024, 'x') + R"("})");
        const auto code = device->waitForClose();
        ASSERT_TRUE(code);
        EXPECT_TRUE(*code == 1009 || *code == 0) << *code;
    }
    {
        // Unlike the two cases above, malformed JSON in valid UTF-8 costs only an error answer.
        // The same connection then registers, and the unknown member in that message does not get
        // it refused.
        auto device = connectDevice();
        device->sendText(std::string(1000, '{'));
        const auto answer = device->receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["reason"], "BadMessage");
        device->sendText(
            R"({"type":"register","deviceId":"device-a","topic":"dev.corvane.Corvane","extra":[1,{"x":null}]})");
        const auto registered = device->receive();
        ASSERT_TRUE(registered);
        EXPECT_EQ((*registered)["type"], "registered");
    }
    EXPECT_FALSE(connectDevice()->registerDevice("device-a").empty());
}

}  // namespace
}  // namespace corvane::pushd::testing
