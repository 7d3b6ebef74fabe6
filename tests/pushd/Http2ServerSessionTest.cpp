/*
 * Checks how the server session answers pushes, limits concurrent streams, shuts down, holds
 * delayed answers and ends on malformed bytes. Most tests queue requests on the client, call the
 * fixture's exchange() to move bytes until both sides fall silent, then read what the nghttp2
 * callbacks recorded under each stream id. The session and the connected device share one
 * ServiceState, so a push can be checked both as an answer to the provider and as a delivery.
 * Nothing moves until exchange() runs, so what is queued before it reaches the session together.
 * The last test leaves out the client and feeds the session frames built by hand.
 */
#include "pushd/Http2ServerSession.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TestPki.h"
#include "http2/Body.h"
#include "http2/Header.h"
#include "http2/Session.h"
#include "providerapi/ProviderToken.h"
#include "pushd/ApnsId.h"

// The provider API's HTTP/2 session with no socket: an nghttp2 client session in the test talks
// to it, and the bytes go from one to the other by hand.

namespace corvane::pushd {
namespace {

using namespace std::string_literals;

constexpr std::string_view kTopic = "dev.corvane.Corvane";

// An nghttp2 client whose bytes the test carries. Records what a provider sees of each stream.
class InMemoryClient {
  public:
    // A status of 0 means no response headers came, which is how tests tell a refused or reset
    // stream from an answered one. Look at errorCode only with closed, because its starting value
    // is the same as that of a normal end.
    struct Stream {
        int status = 0;
        std::map<std::string, std::string> headers;
        std::string body;
        bool closed = false;
        std::uint32_t errorCode = NGHTTP2_NO_ERROR;
    };
    struct Goaway {
        std::int32_t lastStreamId = 0;
        std::uint32_t errorCode = NGHTTP2_NO_ERROR;
        std::string debugData;
    };

    // The callbacks get this object as their user data, so everything the session reports ends up
    // in the maps below.
    InMemoryClient() {
        http2::Callbacks callbacks;
        callbacks.header = onHeader;
        callbacks.dataChunk = onDataChunk;
        callbacks.frameReceived = onFrameReceived;
        callbacks.streamClosed = onStreamClose;
        // Free to open as many streams as it likes before the server's SETTINGS arrive.
        http2::SessionOptions options;
        // With an assumed limit of 100, nghttp2 would keep the 101st request of the stream limit
        // test in its own queue, and the server would never get to refuse it.
        options.peerMaxConcurrentStreams = 2000;
        session_ =
            std::move(http2::makeSession(http2::Role::client, callbacks, this, options).value());
        // HTTP/2 requires a SETTINGS frame first from the client, even an empty one. It is only
        // queued here and leaves with the first takeOutput.
        nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    // The nghttp2 session holds a pointer to this object, so a copy or a move would leave the
    // callbacks writing to the old one.
    InMemoryClient(const InMemoryClient&) = delete;
    InMemoryClient& operator=(const InMemoryClient&) = delete;

    // Queues a request; a held body keeps the stream open until `releaseBody`.
    std::int32_t submit(const std::string& method, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string body, bool holdBody = false) {
        using http2::header;
        std::vector<nghttp2_nv> list = {header(":method", method), header(":scheme", "https"),
                                        header(":authority", "localhost"), header(":path", path)};
        // An nghttp2_nv points at its text and does not own it. Binding by reference keeps the
        // pointers on the caller's strings, which live until the request is submitted; a copy
        // would die at the end of each turn.
        for (const auto& [name, value] : headers) {
            list.push_back(header(name, value));
        }
        // The body reads the text and nghttp2 refers to the body, so both live on the heap, where
        // storing the pointer in outgoing_ does not move them. The text must be in place before
        // the body is made over it.
        auto outgoing = std::make_unique<Outgoing>();
        outgoing->text = std::move(body);
        outgoing->body = http2::Body{outgoing->text, 0, holdBody};
        const auto provider = outgoing->body.provider();
        // The provider is passed even when the body is empty, so the end of the stream is
        // signalled by a DATA frame and not by HEADERS, also for the GET request.
        const auto id = nghttp2_submit_request(session_.get(), nullptr, list.data(), list.size(),
                                               &provider, nullptr);
        outgoing_[id] = std::move(outgoing);
        return id;
    }
    // Clearing the flag is not enough: nghttp2 stops asking a deferred body for data until the
    // stream is resumed. The data itself leaves with the next takeOutput.
    void releaseBody(std::int32_t streamId) {
        outgoing_.at(streamId)->body.held = false;
        nghttp2_session_resume_data(session_.get(), streamId);
    }

    // Only queues the RST_STREAM; the server learns of it in the next exchange().
    void reset(std::int32_t streamId) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, streamId, NGHTTP2_CANCEL);
    }

    // A function that returns a value cannot use ASSERT, so a failure is recorded and an empty
    // string returned, which exchange() takes as silence and does not loop on.
    std::string takeOutput() {
        auto output = http2::takeOutput(session_.get());
        EXPECT_TRUE(output) << output.error().message;
        return output ? std::move(*output) : std::string();
    }
    // The callbacks run inside this call, so the recorded streams, limits and GOAWAY are up to
    // date when it returns.
    void receive(std::string_view bytes) {
        const auto received = http2::receive(
            session_.get(),
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(received) << received.error().message;
    }

    // An id with nothing recorded yet gets a blank entry, so a test may ask about a stream still
    // waiting for its answer. The reference stays valid as further streams are added, because a
    // std::map does not move its elements.
    const Stream& stream(std::int32_t streamId) { return streams_[streamId]; }
    const std::vector<std::uint32_t>& streamLimits() const { return streamLimits_; }
    const std::optional<Goaway>& goaway() const { return goaway_; }

  private:
    struct Outgoing {
        std::string text;
        http2::Body body;  // reads text
    };

    static InMemoryClient& of(void* self) { return *static_cast<InMemoryClient*>(self); }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self) {
        const std::string key(http2::text(name, nameLength));
        const std::string text(http2::text(value, valueLength));
        // Runs once for each header field. A repeated name keeps its last value, and :status is
        // stored among the headers as well as in the number.
        auto& stream = of(self).streams_[frame->hd.stream_id];
        if (key == ":status") {
            stream.status = std::stoi(text);
        }
        stream.headers[key] = text;
        return 0;
    }
    static int onDataChunk(nghttp2_session*, std::uint8_t, std::int32_t streamId,
                           const std::uint8_t* data, std::size_t length, void* self) {
        // A response body may come in several pieces, hence the append.
        of(self).streams_[streamId].body.append(http2::text(data, length));
        return 0;
    }
    static int onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        auto& client = of(self);
        // An acknowledgement is a SETTINGS frame too, but carries no values of the server's.
        if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
            for (std::size_t index = 0; index < frame->settings.niv; ++index) {
                if (frame->settings.iv[index].settings_id ==
                    NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) {
                    // Each announced limit is kept in order of arrival, so a test can see the
                    // limit being raised and not only where it ended.
                    client.streamLimits_.push_back(frame->settings.iv[index].value);
                }
            }
        } else if (frame->hd.type == NGHTTP2_GOAWAY) {
            // The frame's memory is nghttp2's and lasts only for the callback, so the debug data
            // is copied. A later GOAWAY replaces an earlier one.
            client.goaway_ =
                Goaway{frame->goaway.last_stream_id, frame->goaway.error_code,
                       std::string(reinterpret_cast<const char*>(frame->goaway.opaque_data),
                                   frame->goaway.opaque_data_len)};
        }
        return 0;
    }
    // Called for a normal end as well as for a reset by either side; the error code tells them
    // apart.
    static int onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode,
                             void* self) {
        auto& stream = of(self).streams_[streamId];
        stream.closed = true;
        stream.errorCode = errorCode;
        return 0;
    }

    // Entries are not erased while the client lives, since nghttp2 may read a body during any
    // later takeOutput.
    std::map<std::int32_t, std::unique_ptr<Outgoing>> outgoing_;
    std::map<std::int32_t, Stream> streams_;
    std::vector<std::uint32_t> streamLimits_;
    std::optional<Goaway> goaway_;
    // Last, so that it goes first: nghttp2 lets go of the bodies before they do.
    http2::SessionPointer session_;
};

// A device connected to the hub, so that an accepted push is seen delivered.
class RecordingDevice : public DeviceLink {
  public:
    void sendPush(const Notification& notification, PushOrigin) override {
        apnsIds.push_back(notification.apnsId);
    }
    // Expiry and replacement leave no trace here, so tests see only deliveries and refusals.
    void sendExpired(const Notification&, PushOrigin) override {}
    void sendReplaced(const Notification&, const std::string&) override {}
    void sendRefusal(const Refusal& refusal) override { refusals.push_back(refusal.reason); }
    // One entry for each call, in order, so comparing the whole vector also catches a push
    // delivered twice.
    std::vector<std::string> apnsIds;
    std::vector<std::string> refusals;
};

// The span borrows the text, which must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The type and the error code (GOAWAY and RST_STREAM) of each frame in `bytes`.
struct Frame {
    std::uint8_t type = 0;
    // Read from a GOAWAY of full length; other frames keep 0.
    std::uint32_t errorCode = 0;
};
std::vector<Frame> framesIn(std::string_view bytes) {
    std::vector<Frame> frames;
    // A char may be signed, so it is made unsigned before it is widened; otherwise 0xff would fill
    // the higher bits with ones.
    const auto byteAt = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    const auto word = [&](std::size_t at) {
        return (std::uint32_t{byteAt(at)} << 24) | (std::uint32_t{byteAt(at + 1)} << 16) |
               (std::uint32_t{byteAt(at + 2)} << 8) | std::uint32_t{byteAt(at + 3)};
    };
    // Each frame has a 9-byte header: three bytes of length, one of type, one of flags, four of
    // stream id. Length bytes 0, 0, 8 therefore put the next frame 17 bytes further on. Fewer than
    // 9 bytes left over are ignored.
    for (std::size_t at = 0; at + 9 <= bytes.size();) {
        const std::size_t length =
            (std::size_t{byteAt(at)} << 16) | (std::size_t{byteAt(at + 1)} << 8) | byteAt(at + 2);
        Frame frame{byteAt(at + 3), 0};
        if (frame.type == NGHTTP2_GOAWAY && length >= 8) {
            // A GOAWAY payload starts with the four-byte last stream id and the error code follows
            // it, which makes 8 bytes the least it can have.
            frame.errorCode = word(at + 9 + 4);
        }
        frames.push_back(frame);
        at += 9 + length;
    }
    return frames;
}

class Http2ServerSessionTest : public ::testing::Test {
  protected:
    // The key id and team id trusted here are the ones put into the provider token below; they
    // have to stay the same in both places for pushes to be accepted.
    void SetUp() override {
        TrustedKeys keys;
        const auto added =
            keys.add("LOCALKEY01", "CORVANETM1", test::testPkiDir() / "provider.pub.pem");
        ASSERT_TRUE(added) << added.error().message;
        auto devices = DeviceRegistry::open(std::nullopt);
        ASSERT_TRUE(devices) << devices.error().message;
        state_ = std::make_unique<ServiceState>(
            ServiceState{std::move(keys), std::move(*devices), DeliveryHub{}});
        // The device is registered for the topic that pushHeaders() sends, and connected before
        // any push, so that an accepted push reaches device_ during the exchange.
        deviceToken_ = state_->devices.registerDevice("device-1", std::string(kTopic)).deviceToken;
        state_->hub.connect(deviceToken_, device_, Clock::now());
        auto key = providerapi::SigningKey::fromPkcs8File(test::testPkiDir() / "provider.p8");
        ASSERT_TRUE(key) << key.error().message;
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch());
        providerToken_ =
            providerapi::makeProviderToken(*key, "LOCALKEY01", "CORVANETM1", now.count());
        // With no environment named, the session acts as the development one, which the
        // apns-unique-id checks rely on.
        auto session = Http2ServerSession::create(*state_);
        ASSERT_TRUE(session) << session.error().message;
        session_ = std::move(*session);
    }

    std::vector<std::pair<std::string, std::string>> pushHeaders(bool withToken = true) const {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"apns-topic", std::string(kTopic)}, {"apns-push-type", "alert"}};
        // Without a token the header is left out altogether rather than sent empty, which is the
        // case answered with MissingProviderToken.
        if (withToken) {
            headers.emplace_back("authorization", "bearer " + providerToken_);
        }
        return headers;
    }
    std::string devicePath() const { return "/3/device/" + deviceToken_; }

    // Carries bytes both ways until neither side has anything more to say.
    void exchange() {
        // Bytes received can cause new output, such as acknowledgements, window updates and
        // answers, so one round is not enough. The loop ends only after a round in which both
        // sides were silent. A body larger than the receive window takes several rounds, each
        // sending what the window then allows.
        for (;;) {
            const auto toServer = client_.takeOutput();
            if (!toServer.empty()) {
                const auto received = session_->receive(bytesOf(toServer));
                ASSERT_TRUE(received) << received.error().message;
            }
            auto toClient = session_->takeOutput();
            ASSERT_TRUE(toClient) << toClient.error().message;
            if (!toClient->empty()) {
                client_.receive(*toClient);
            }
            if (toServer.empty() && toClient->empty()) {
                return;
            }
        }
    }

    // Declared before session_, so it is destroyed after the session that was created over it.
    std::unique_ptr<ServiceState> state_;
    std::shared_ptr<RecordingDevice> device_ = std::make_shared<RecordingDevice>();
    std::string deviceToken_;
    std::string providerToken_;
    std::unique_ptr<Http2ServerSession> session_;
    InMemoryClient client_;
};

TEST_F(Http2ServerSessionTest, EachRequestIsAnsweredOnItsStream) {
    const std::string payload = R"({"aps":{"alert":"hi"}})";
    auto oversizedHeaders = pushHeaders();
    // This one value of 20000 bytes is already above 16384, however small HPACK makes it on the
    // wire.
    oversizedHeaders.emplace_back("x-filler", std::string(20000, 'f'));
    // Beyond the session's receive window: it arrives only as the session opens the window.
    const std::string hugeBody = R"({"aps":{},"x":")" + std::string(200'000, 'x') + R"("})";
    // An accepted push has an empty reason. Otherwise the reason is expected in the JSON answer
    // and, where refusalHeard is set, at the device as well.
    const struct {
        const char* name;
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
        std::string reason;
        bool delivered;
        // What the device hears of a refusal: one aimed at its token (a wrong provider token
        // too), not one refused before the path was read.
        bool refusalHeard;
    } cases[] = {
        {"accepted", "POST", devicePath(), pushHeaders(), payload, 200, "", true, false},
        {"no provider token", "POST", devicePath(), pushHeaders(false), payload, 403,
         "MissingProviderToken", false, true},
        {"not POST", "GET", devicePath(), pushHeaders(), "", 405, "MethodNotAllowed", false, false},
        {"unknown path", "POST", "/4/device", pushHeaders(), payload, 404, "BadPath", false, false},
        {"header list over 16 KiB", "POST", devicePath(), oversizedHeaders, payload, 431,
         "HeadersTooLarge", false, false},
        {"body over the receive window", "POST", devicePath(), pushHeaders(), hugeBody, 413,
         "PayloadTooLarge", false, true},
    };
    std::set<std::string> uniqueIds;
    // All cases run on one connection, so each also shows that the refusal before it left the
    // session able to answer.
    for (const auto& request : cases) {
        SCOPED_TRACE(request.name);
        // The device outlives the cases, so its records are emptied to compare only what this
        // request caused.
        device_->apnsIds.clear();
        device_->refusals.clear();
        const auto id = client_.submit(request.method, request.path, request.headers, request.body);
        exchange();
        const auto& answer = client_.stream(id);
        ASSERT_TRUE(answer.closed);
        // Even a request refused for its size ends normally: the provider gets a status and a
        // reason, not a stream error.
        EXPECT_EQ(answer.errorCode, NGHTTP2_NO_ERROR);
        EXPECT_EQ(answer.status, request.status);
        EXPECT_EQ(answer.body,
                  request.reason.empty() ? "" : R"({"reason":")" + request.reason + R"("})");
        // A fatal check, because at() below would throw on a missing header.
        ASSERT_EQ(answer.headers.count("apns-id"), 1u);
        // A development answer has an id of its own, whatever its push's apns-id.
        ASSERT_EQ(answer.headers.count("apns-unique-id"), 1u);
        EXPECT_TRUE(isValidApnsId(answer.headers.at("apns-unique-id")));
        // The insert fails on a repeated value, so no two answers may share an id.
        EXPECT_TRUE(uniqueIds.insert(answer.headers.at("apns-unique-id")).second);
        // The requests bring no apns-id of their own, so the id in the answer and the one
        // delivered must be the same one chosen by the server.
        EXPECT_EQ(device_->apnsIds, request.delivered ? std::vector{answer.headers.at("apns-id")}
                                                      : std::vector<std::string>{});
        EXPECT_EQ(device_->refusals,
                  request.refusalHeard ? std::vector{request.reason} : std::vector<std::string>{});
    }
    // Refusals concern single streams; none of them may end the connection.
    EXPECT_FALSE(client_.goaway());
    EXPECT_EQ(session_->openStreams(), 0u);
}

TEST_F(Http2ServerSessionTest, ProductionAnswersCarryNoUniqueId) {
    auto production = Http2ServerSession::create(*state_, Environment::production);
    ASSERT_TRUE(production) << production.error().message;
    // Replaced before the first exchange, while the client has sent nothing, so its preface and
    // SETTINGS go to this session.
    session_ = std::move(*production);
    const auto id = client_.submit("POST", devicePath(), pushHeaders(), R"({"aps":{}})");
    exchange();
    const auto& answer = client_.stream(id);
    ASSERT_TRUE(answer.closed);
    // The token registered in SetUp is refused by a production session, and even this refusal has
    // to carry an apns-id.
    EXPECT_EQ(answer.status, 400) << "a development token";
    EXPECT_EQ(answer.headers.count("apns-id"), 1u);
    EXPECT_EQ(answer.headers.count("apns-unique-id"), 0u);
}

TEST_F(Http2ServerSessionTest, AHundredStreamsUntilAValidProviderTokenThenAThousand) {
    // 101 requests before the session's SETTINGS have been read: the first, without a provider
    // token, is refused for it; the next 99 are answered; the one beyond the hundred allowed is
    // refused as a stream.
    const auto first = client_.submit("POST", devicePath(), pushHeaders(false), "{}");
    std::vector<std::int32_t> within;
    for (int index = 0; index < 99; ++index) {
        within.push_back(client_.submit("POST", devicePath(), pushHeaders(), "{\"aps\":{}}"));
    }
    // The first request and the 99 after it fill the limit of 100, so this is the 101st. All are
    // queued before exchange(), so the client has not yet learned the limit.
    const auto beyond = client_.submit("POST", devicePath(), pushHeaders(), "{\"aps\":{}}");
    exchange();
    EXPECT_EQ(client_.stream(first).status, 403);
    for (const auto id : within) {
        EXPECT_EQ(client_.stream(id).status, 200) << id;
    }
    EXPECT_TRUE(client_.stream(beyond).closed);
    EXPECT_EQ(client_.stream(beyond).errorCode, NGHTTP2_REFUSED_STREAM);
    // A refused stream gets no response headers at all, unlike the 403 above, which is an ordinary
    // answer.
    EXPECT_EQ(client_.stream(beyond).status, 0);
    // Exactly two values: 99 valid tokens raise the limit once, not once each.
    EXPECT_EQ(client_.streamLimits(), (std::vector<std::uint32_t>{100, 1000}));
    EXPECT_TRUE(session_->settingsAcknowledged());

    // Many at once now: all are open in the session before any body arrives.
    std::vector<std::int32_t> held;
    for (int index = 0; index < 1000; ++index) {
        // The held body keeps the session from answering, so the streams pile up to exactly the
        // new limit of 1000. The device token is made up, which is why 400 is expected later.
        held.push_back(client_.submit("POST", "/3/device/" + std::string(64, 'a'), pushHeaders(),
                                      "{\"aps\":{}}", true));
    }
    exchange();
    // The hundred streams answered earlier must no longer count.
    EXPECT_EQ(session_->openStreams(), held.size());
    for (const auto id : held) {
        client_.releaseBody(id);
    }
    exchange();
    for (const auto id : held) {
        EXPECT_EQ(client_.stream(id).errorCode, NGHTTP2_NO_ERROR) << id;
        EXPECT_EQ(client_.stream(id).status, 400) << id;
    }
    EXPECT_EQ(session_->openStreams(), 0u);
}

TEST_F(Http2ServerSessionTest, ShutdownAnswersTheRequestUnderWayThenFinishes) {
    const auto underWay = client_.submit("POST", devicePath(), pushHeaders(), "{\"aps\":{}}", true);
    // The request has to reach the session before shutdown, or the GOAWAY could not name its
    // stream as the last one accepted.
    exchange();
    ASSERT_FALSE(client_.stream(underWay).closed);

    session_->shutdown();
    exchange();
    ASSERT_TRUE(client_.goaway());
    EXPECT_EQ(client_.goaway()->errorCode, NGHTTP2_NO_ERROR);
    EXPECT_EQ(client_.goaway()->lastStreamId, underWay);
    EXPECT_EQ(client_.goaway()->debugData, R"({"reason":"Shutdown"})");
    // An open stream keeps the session alive after its GOAWAY; it finishes only once that stream
    // has been answered.
    EXPECT_FALSE(session_->finished());

    client_.releaseBody(underWay);
    exchange();
    EXPECT_EQ(client_.stream(underWay).status, 200);
    EXPECT_EQ(device_->apnsIds.size(), 1u);
    EXPECT_TRUE(session_->finished());
}

TEST_F(Http2ServerSessionTest, AHeldAnswerGoesOutWhenReleasedAndNotAfterTheProviderResetIt) {
    // Sent before the rule exists, so it is answered at once; its delivery is then cleared from
    // the record.
    const auto opening = client_.submit("POST", devicePath(), pushHeaders(), "{\"aps\":{}}");
    exchange();
    ASSERT_EQ(client_.stream(opening).status, 200);
    device_->apnsIds.clear();
    ASSERT_TRUE(state_->rules.add(nlohmann::json::parse(R"({"action":{"delay":{"ms":250}}})")));
    std::vector<std::pair<std::int32_t, std::chrono::milliseconds>> scheduled;
    // Only notes what would be scheduled. The test plays the timer by calling answerHeld itself,
    // so nobody waits 250 ms.
    session_->scheduleDelaysWith([&](std::int32_t streamId, std::chrono::milliseconds delay) {
        scheduled.emplace_back(streamId, delay);
    });

    const auto kept = client_.submit("POST", devicePath(), pushHeaders(), "{\"aps\":{}}");
    const auto abandoned = client_.submit("POST", devicePath(), pushHeaders(), "{\"aps\":{}}");
    exchange();
    using std::chrono::milliseconds;
    EXPECT_EQ(scheduled, (std::vector<std::pair<std::int32_t, milliseconds>>{
                             {kept, milliseconds(250)}, {abandoned, milliseconds(250)}}));
    EXPECT_FALSE(client_.stream(kept).closed);
    EXPECT_TRUE(device_->apnsIds.empty());  // delivered only when answered

    client_.reset(abandoned);
    // The reset must reach the session before the held answers are released.
    exchange();
    // A timer can fire after its stream has gone, so releasing such an answer must do nothing: no
    // response, and no delivery to the device.
    session_->answerHeld(abandoned);
    session_->answerHeld(kept);
    exchange();
    EXPECT_EQ(client_.stream(kept).status, 200);
    EXPECT_EQ(device_->apnsIds, std::vector{client_.stream(kept).headers.at("apns-id")});
    EXPECT_EQ(client_.stream(abandoned).status, 0);
    // The code is the client's own, from reset().
    EXPECT_EQ(client_.stream(abandoned).errorCode, NGHTTP2_CANCEL);
    EXPECT_EQ(session_->openStreams(), 0u);
}

// Bytes no HTTP/2 client sends: the session answers with GOAWAY and reads no more.
TEST(Http2ServerSessionFraming, FatalErrorsEndTheSessionWithGoaway) {
    // Builds one frame with its numbers in network byte order: a payload of "abc" gives the length
    // bytes 0, 0, 3. Nothing is checked, so invalid frames can be made.
    const auto frame = [](std::uint8_t type, std::uint8_t flags, std::uint32_t streamId,
                          const std::string& payload) {
        std::string bytes;
        bytes += static_cast<char>((payload.size() >> 16) & 0xFF);
        bytes += static_cast<char>((payload.size() >> 8) & 0xFF);
        bytes += static_cast<char>(payload.size() & 0xFF);
        bytes += static_cast<char>(type);
        bytes += static_cast<char>(flags);
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((streamId >> shift) & 0xFF);
        }
        return bytes + payload;
    };
    const std::string preface =
        "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(NGHTTP2_SETTINGS, 0, 0, "");
    // Only input that is not HTTP/2 from its first bytes makes receive() itself fail; in the other
    // cases it succeeds and the error shows in the GOAWAY. The s suffix on the last payload
    // matters: it starts with a zero byte, at which an ordinary literal would end, leaving the
    // payload empty.
    const struct {
        const char* name;
        std::string bytes;
        bool receiveFails;
        std::uint32_t errorCode;
    } cases[] = {
        {"HTTP/1.1 request line", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true,
         NGHTTP2_PROTOCOL_ERROR},
        {"DATA on stream 0", preface + frame(NGHTTP2_DATA, NGHTTP2_FLAG_END_STREAM, 0, "abc"),
         false, NGHTTP2_PROTOCOL_ERROR},
        {"broken HPACK block",
         preface + frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 1,
                         "\xff\xff\xff\xff\xff\xff"),
         false, NGHTTP2_COMPRESSION_ERROR},
        {"window over the limit",
         "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" +
             frame(NGHTTP2_SETTINGS, 0, 0, "\x00\x04\xff\xff\xff\xff"s),
         false, NGHTTP2_FLOW_CONTROL_ERROR},
    };
    for (const auto& input : cases) {
        SCOPED_TRACE(input.name);
        // Each case needs a new session, since the error ends the one it happens on.
        auto devices = DeviceRegistry::open(std::nullopt);
        ASSERT_TRUE(devices) << devices.error().message;
        ServiceState state{TrustedKeys{}, std::move(*devices), DeliveryHub{}};
        auto session = Http2ServerSession::create(state);
        ASSERT_TRUE(session);

        EXPECT_EQ(static_cast<bool>((*session)->receive(bytesOf(input.bytes))),
                  !input.receiveFails);
        const auto output = (*session)->takeOutput();
        ASSERT_TRUE(output);
        const auto frames = framesIn(*output);
        ASSERT_FALSE(frames.empty());
        // Other frames, such as the session's SETTINGS, may come before the GOAWAY, but none may
        // follow it.
        EXPECT_EQ(frames.back().type, NGHTTP2_GOAWAY);
        EXPECT_EQ(frames.back().errorCode, input.errorCode);
        // Once the GOAWAY has been taken, the session neither reads nor writes again.
        EXPECT_FALSE((*session)->wantsRead());
        EXPECT_TRUE((*session)->finished());
    }
}

}  // namespace
}  // namespace corvane::pushd
