/*
 * Drives an Http2ClientSession against an nghttp2 server session held in the same process and
 * checks what becomes of each request. A test submits SentPush requests, lets exchange() carry the
 * bytes until both sides are silent, has the service answer, reset or go away, and exchanges
 * again. What the service is told to do is only queued, so the client learns of it in the next
 * exchange. A request ends with its completion called, with an answer or a failure, or comes back
 * from takeUnprocessed().
 */
#include "relayd/Http2ClientSession.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "http2/Body.h"
#include "http2/Header.h"
#include "http2/Session.h"

// relayd's HTTP/2 client session with no socket: an nghttp2 server in the test stands in for the
// push service, and the bytes go from one to the other by hand, so that the test decides what
// the service does to each stream and when.

namespace corvane::relayd {
namespace {

using namespace std::chrono_literals;
using Phase = Http2ClientSession::Phase;

// An nghttp2 server whose bytes the test carries; it records each request and answers only
// when told.
class InMemoryService {
  public:
    struct Request {
        std::map<std::string, std::string> headers;
        std::string body;
        bool complete = false;
    };

    // The session keeps `this` for its callbacks, so the object must stay where it was built. The
    // SETTINGS are only queued here; the client gets them in the first exchange().
    explicit InMemoryService(std::uint32_t maxConcurrentStreams) {
        http2::Callbacks callbacks;
        callbacks.beginHeaders = onBeginHeaders;
        callbacks.header = onHeader;
        callbacks.dataChunk = onDataChunk;
        callbacks.frameReceived = onFrameReceived;
        session_ = std::move(http2::makeSession(http2::Role::server, callbacks, this).value());
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, maxConcurrentStreams}};
        nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, 1);
    }

    nghttp2_session* session() { return session_.get(); }
    const std::map<std::int32_t, Request>& requests() const { return requests_; }

    // nghttp2 reads the body only when output is taken, after this call has returned, so the text
    // and its Body are kept in answers_, where later insertions do not move them. Without an id no
    // apns-id header is sent.
    void answer(std::int32_t stream, unsigned status, std::string body = {},
                std::string apnsId = {}) {
        auto& answer = answers_[stream];
        answer.status = std::to_string(status);
        answer.apnsId = std::move(apnsId);
        answer.text = std::move(body);
        answer.body.bytes = answer.text;
        std::vector<nghttp2_nv> headers{http2::header(":status", answer.status)};
        if (!answer.apnsId.empty()) {
            headers.push_back(http2::header("apns-id", answer.apnsId));
        }
        const auto provider = answer.body.provider();
        nghttp2_submit_response(session_.get(), stream, headers.data(), headers.size(), &provider);
    }
    void reset(std::int32_t stream, std::uint32_t errorCode) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream, errorCode);
    }
    // Streams above `lastStream` are declared unprocessed, while those up to it may still be
    // answered: goAway(1) gives up stream 3 and leaves stream 1 to finish.
    void goAway(std::int32_t lastStream) {
        nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, lastStream, NGHTTP2_NO_ERROR,
                              nullptr, 0);
    }

  private:
    struct Answer {
        std::string status;
        std::string apnsId;
        std::string text;
        http2::Body body;
    };

    static InMemoryService& of(void* self) { return *static_cast<InMemoryService*>(self); }
    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        of(self).requests_[frame->hd.stream_id];
        return 0;
    }
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self) {
        of(self).requests_[frame->hd.stream_id].headers[std::string(
            http2::text(name, nameLength))] = std::string(http2::text(value, valueLength));
        return 0;
    }
    static int onDataChunk(nghttp2_session*, std::uint8_t, std::int32_t stream,
                           const std::uint8_t* data, std::size_t length, void* self) {
        of(self).requests_[stream].body.append(http2::text(data, length));
        return 0;
    }
    static int onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        // A request ends with its DATA, or with its HEADERS if it has no body. The type matters
        // because the same bit means ACK on SETTINGS: the client's acknowledgement would otherwise
        // add a request for stream 0.
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
            of(self).requests_[frame->hd.stream_id].complete = true;
        }
        return 0;
    }

    std::map<std::int32_t, Request> requests_;
    std::map<std::int32_t, Answer> answers_;
    // Declared last, so destroyed first, before the answers it may still read from.
    http2::SessionPointer session_;
};

// Carries bytes both ways until neither side has anything more to say.
void exchange(Http2ClientSession& client, InMemoryService& service) {
    // A failed ASSERT leaves only this function: the test is marked as failed but goes on with its
    // next line.
    for (;;) {
        const auto fromClient = client.takeOutput();
        ASSERT_TRUE(fromClient) << fromClient.error().message;
        ASSERT_TRUE(http2::receive(
            service.session(), std::span(reinterpret_cast<const std::uint8_t*>(fromClient->data()),
                                         fromClient->size())));
        const auto fromService = http2::takeOutput(service.session());
        ASSERT_TRUE(fromService) << fromService.error().message;
        // Only a round in which both sides are silent ends the loop, because bytes delivered in
        // this round may bring a reply in the next.
        if (fromClient->empty() && fromService->empty()) {
            return;
        }
        const auto received = client.receive(std::span(
            reinterpret_cast<const std::uint8_t*>(fromService->data()), fromService->size()));
        ASSERT_TRUE(received) << received.error().message;
    }
}

// A push whose answer, once it comes, is kept.
struct SentPush {
    std::optional<ProviderResponse> answer;

    // The completion writes through `this`, so the SentPush must stay in place as long as the
    // session may call it. The default deadline is an hour ahead, out of the way of tests that do
    // not deal with time.
    PendingRequest pending(
        const std::string& token,
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 1h) {
        return PendingRequest{.request = {token, "dev.corvane.Corvane", "signed", R"({"aps":{}})"},
                              .deadline = deadline,
                              .completion = [this](ProviderResponse r) { answer = std::move(r); }};
    }
};

// Returns a session that already has the service's SETTINGS, so that a test can submit at once.
// EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value.
std::unique_ptr<Http2ClientSession> readySession(InMemoryService& service) {
    auto made = Http2ClientSession::create("push.example:443");
    EXPECT_TRUE(made);
    auto session = std::move(*made);
    exchange(*session, service);
    return session;
}

// With a limit of two streams, the second request takes the last place; answering one gives a
// place back while the other stays under way.
TEST(Http2ClientSession, TakesRequestsOnceTheServiceSettingsCameAndUpToItsStreamLimit) {
    InMemoryService service(2);
    auto made = Http2ClientSession::create("push.example:443");
    ASSERT_TRUE(made);
    auto& client = **made;
    EXPECT_EQ(client.phase(), Phase::waitingForSettings);
    EXPECT_FALSE(client.hasRoom());

    exchange(client, service);
    EXPECT_EQ(client.phase(), Phase::ready);
    EXPECT_TRUE(client.takeChanged());
    SentPush first, second;
    client.submit(first.pending("00aa"));
    ASSERT_TRUE(client.hasRoom());
    client.submit(second.pending("00bb"));
    EXPECT_FALSE(client.hasRoom()) << "the service allows two streams";
    exchange(client, service);

    ASSERT_EQ(service.requests().size(), 2u);
    // A client's streams have odd numbers, so the first request is stream 1 and the second stream
    // 3.
    const auto& request = service.requests().at(1);
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.headers.at(":method"), "POST");
    EXPECT_EQ(request.headers.at(":authority"), "push.example:443");
    EXPECT_EQ(request.headers.at(":path"), "/3/device/00aa");
    EXPECT_EQ(request.headers.at("authorization"), "bearer signed");
    EXPECT_EQ(request.headers.at("apns-topic"), "dev.corvane.Corvane");
    EXPECT_EQ(request.headers.at("apns-push-type"), "alert");
    EXPECT_EQ(request.body, R"({"aps":{}})");

    // A status of 400 is still an answer and not a transport failure: `failure` stays empty and
    // the reason comes out of the JSON body.
    service.answer(1, 400, R"({"reason":"BadDeviceToken"})",
                   "11111111-2222-3333-4444-555555555555");
    exchange(client, service);
    ASSERT_TRUE(first.answer);
    EXPECT_FALSE(first.answer->failure);
    EXPECT_EQ(first.answer->status, 400u);
    EXPECT_EQ(first.answer->reason, "BadDeviceToken");
    EXPECT_EQ(first.answer->apnsId, "11111111-2222-3333-4444-555555555555");
    EXPECT_FALSE(second.answer);
    EXPECT_TRUE(client.takeChanged());
    EXPECT_TRUE(client.hasRoom()) << "a stream is free again";
    EXPECT_FALSE(client.idle());
}

struct EndCase {
    const char* name;
    // What the service does to the second of two requests (stream 3), after which it answers
    // the first (stream 1).
    void (*act)(InMemoryService&);
    bool handedBack;                        // the request may go on another connection
    std::optional<TransportError> failure;  // when it ends here without an answer
    Phase phase;
};

// gtest finds this by argument-dependent lookup, so it must stand in EndCase's namespace; without
// it a failure would show the struct as raw bytes.
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2ClientSessionEnd : public ::testing::TestWithParam<EndCase> {};

// The second request gets the case's treatment while the first is answered with 200 in the same
// exchange, which shows that ending one stream leaves the other alone, even after a GOAWAY.
TEST_P(Http2ClientSessionEnd, HandsBackOnlyWhatTheServiceDidNotProcess) {
    const auto& c = GetParam();
    InMemoryService service(10);
    auto client = readySession(service);
    SentPush first, second;
    client->submit(first.pending("00aa"));
    client->submit(second.pending("00bb"));
    exchange(*client, service);
    ASSERT_EQ(service.requests().size(), 2u);

    c.act(service);
    service.answer(1, 200);
    exchange(*client, service);

    ASSERT_TRUE(first.answer);
    EXPECT_EQ(first.answer->status, 200u);
    EXPECT_EQ(client->phase(), c.phase);
    // Idle before takeUnprocessed() is called: a request waiting to be handed back no longer
    // counts as under way.
    EXPECT_TRUE(client->idle());
    const auto unprocessed = client->takeUnprocessed();
    if (c.handedBack) {
        EXPECT_FALSE(second.answer) << "a request handed back is not answered";
        ASSERT_EQ(unprocessed.size(), 1u);
        EXPECT_EQ(unprocessed.front().request.deviceToken, "00bb");
    } else {
        EXPECT_TRUE(unprocessed.empty());
        ASSERT_TRUE(second.answer);
        EXPECT_EQ(second.answer->failure, c.failure);
    }
}

// HTTP/2 promises that a stream reset with REFUSED_STREAM, or numbered above a GOAWAY's last
// stream, was not processed, so those two can be sent again without pushing twice. INTERNAL_ERROR
// promises nothing, so that request fails, although the session itself stays ready.
INSTANTIATE_TEST_SUITE_P(
    Cases, Http2ClientSessionEnd,
    ::testing::Values(
        EndCase{"answered", [](InMemoryService& s) { s.answer(3, 200); }, false, std::nullopt,
                Phase::ready},
        EndCase{"refused", [](InMemoryService& s) { s.reset(3, NGHTTP2_REFUSED_STREAM); }, true,
                std::nullopt, Phase::ready},
        EndCase{"reset", [](InMemoryService& s) { s.reset(3, NGHTTP2_INTERNAL_ERROR); }, false,
                TransportError::ConnectionBroken, Phase::ready},
        EndCase{"beyondTheLastStreamOfAGoaway", [](InMemoryService& s) { s.goAway(1); }, true,
                std::nullopt, Phase::goingAway}),
    [](const ::testing::TestParamInfo<EndCase>& endCase) {
        // This becomes part of the test's name, where gtest takes only letters, digits and
        // underscores.
        return std::string(endCase.param.name);
    });

// The first request went out in an exchange, so the service may have acted on it and it must fail.
// The second was submitted after the last exchange, so it can go on another connection without
// risk of a duplicate.
TEST(Http2ClientSession, AbandonedHandsBackWhatNeverWentOutAndFailsWhatDid) {
    InMemoryService service(10);
    auto client = readySession(service);
    SentPush sent, queued;
    client->submit(sent.pending("00aa"));
    exchange(*client, service);
    client->submit(queued.pending("00bb"));  // its HEADERS never leave

    client->abandon(TransportError::ConnectionBroken, "the push service closed the connection");

    ASSERT_TRUE(sent.answer);
    EXPECT_EQ(sent.answer->failure, TransportError::ConnectionBroken);
    EXPECT_EQ(sent.answer->failureDetail, "the push service closed the connection");
    EXPECT_FALSE(queued.answer);
    const auto unprocessed = client->takeUnprocessed();
    ASSERT_EQ(unprocessed.size(), 1u);
    EXPECT_EQ(unprocessed.front().request.deviceToken, "00bb");
    EXPECT_TRUE(client->idle());
}

// Time is passed in, so nothing here sleeps: `now + 2s` is past the 1s deadline but far from the
// 1h one. The request due first is submitted second, so the deadlines do not follow the order of
// the streams.
TEST(Http2ClientSession, ResetsAStreamPastItsDeadlineAndEndsItAsTimedOut) {
    InMemoryService service(10);
    auto client = readySession(service);
    const auto now = std::chrono::steady_clock::now();
    SentPush late, early;
    client->submit(late.pending("00aa", now + 1h));
    client->submit(early.pending("00bb", now + 1s));
    exchange(*client, service);

    EXPECT_FALSE(client->expire(now)) << "no deadline has passed yet";
    EXPECT_TRUE(client->expire(now + 2s));
    exchange(*client, service);

    ASSERT_TRUE(early.answer);
    EXPECT_EQ(early.answer->failure, TransportError::TimedOut);
    EXPECT_FALSE(late.answer);
    EXPECT_FALSE(client->idle());
}

}  // namespace
}  // namespace corvane::relayd
