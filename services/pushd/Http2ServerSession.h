#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"
#include "http2/Body.h"
#include "http2/Session.h"
#include "logtext/LineBudget.h"
#include "pushd/FailureRules.h"
#include "pushd/ProviderAuthentication.h"
#include "pushd/ProviderExchange.h"
#include "pushd/ProviderRequestHandler.h"
#include "pushd/ServiceState.h"

namespace corvane::pushd {

// The provider API's HTTP/2 server side (nghttp2) with no socket: bytes from the provider go in
// through `receive`, bytes for the provider come out of `takeOutput`. Each request goes to the
// provider request handler when its stream ends and is answered on that stream. Whoever owns
// the transport moves the bytes and ends it once the session wants neither to read nor to write.
class Http2ServerSession {
  public:
    // How much output one `takeOutput` gathers before it stops, so that one write stays bounded.
    static constexpr std::size_t kOutputBatchSize = 64 * 1024;

    // Requests refused for their provider token on one connection before pushd sends GOAWAY:
    // each new token costs a signature check, so a connection may not try tokens for ever.
    static constexpr std::size_t kMaxRefusedProviderTokens = 3;

    // A session whose SETTINGS (100 streams until a valid provider token, the header list limit)
    // are already queued as output.
    // `environment` is that of the address the provider connected to.
    static Expected<std::unique_ptr<Http2ServerSession>> create(
        ServiceState& state, Environment environment = Environment::development);
    ~Http2ServerSession();
    Http2ServerSession(const Http2ServerSession&) = delete;
    Http2ServerSession& operator=(const Http2ServerSession&) = delete;

    // Takes bytes from the provider. A fatal framing error (for instance an HTTP/1.1 request
    // line where the HTTP/2 preface belongs) queues a GOAWAY, ends reading and is returned.
    Expected<void> receive(std::span<const std::uint8_t> bytes);
    // The bytes to send next, at least `atMost` when that many are waiting and little more; empty
    // when nothing is waiting. Fails only when nghttp2 cannot go on, and then nothing more comes.
    Expected<std::string> takeOutput(std::size_t atMost = kOutputBatchSize);

    bool wantsRead() const;
    bool wantsWrite() const;
    // Nothing more to read or to write: the transport may close.
    bool finished() const { return !wantsRead() && !wantsWrite(); }

    // Queues GOAWAY (no error, debug data {"reason":`reason`}) with the last stream already
    // begun, so that the requests under way are still answered before the session finishes.
    void shutdown(std::string_view reason = "Shutdown");
    // Once a GOAWAY from this side is queued: the session only finishes what was begun.
    bool goingAway() const { return goingAway_; }
    // Once a request brought a valid provider token.
    bool authenticated() const { return streamLimitRaised_; }

    // Holds an answer for a failure rule's delay: the transport calls `answerHeld(streamId)`
    // once `delay` has passed. Without a scheduler a held answer goes out at once.
    using DelayScheduler = std::function<void(std::int32_t streamId, std::chrono::milliseconds)>;
    void scheduleDelaysWith(DelayScheduler scheduler) { delayScheduler_ = std::move(scheduler); }
    // Delivers and answers the push held on `streamId`; nothing when the provider reset the
    // stream meanwhile.
    void answerHeld(std::int32_t streamId);
    // Answers every held push now (pushd is stopping).
    void answerAllHeld();
    // Once a failure rule asked for the TCP connection to be closed without an answer.
    bool dropRequested() const { return dropRequested_; }

    // Requests begun and not yet closed.
    std::size_t openStreams() const { return streams_.size(); }
    // Whether the provider acknowledged the SETTINGS sent last.
    bool settingsAcknowledged() const { return settingsSent_ == settingsAcknowledged_; }

  private:
    struct Stream {
        ProviderRequest request;
        std::int64_t receivedAtMs = 0;  // UNIX milliseconds of its first HEADERS
        std::size_t headerBytes = 0;
        bool headersTooLarge = false;
        std::string responseText;
        http2::Body responseBody;  // reads responseText
        // A push whose answer a failure rule holds, and the rule's id.
        std::optional<ProviderOutcome> held;

        // Empties it for the next request, keeping what its strings and lists allocated.
        void clear();
    };
    using StreamTable = std::map<std::int32_t, std::unique_ptr<Stream>>;

    Http2ServerSession(ServiceState& state, Environment environment);
    Expected<void> start();
    // Queues SETTINGS and counts them for the acknowledgement; nghttp2's result.
    int submitSettings(std::span<const nghttp2_settings_entry> settings);

    // The open stream `streamId`, or null. A stream's headers and data come one after the other,
    // so the last one found is remembered.
    Stream* findStream(std::int32_t streamId);
    void openStream(std::int32_t streamId, std::int64_t receivedAtMs);
    void closeStream(std::int32_t streamId);

    void onRequest(std::int32_t streamId, Stream& stream);
    // Applies the first failure rule that matches an accepted push; false when none did and
    // the push goes on as usual.
    bool applyFailureRule(std::int32_t streamId, Stream& stream, ProviderOutcome& outcome,
                          Clock::time_point now);
    void endByRule(std::int32_t streamId, const EndAction& end);
    // Delivers an accepted push, tells the device of a refused one, logs and answers.
    void finish(std::int32_t streamId, Stream& stream, ProviderOutcome&& outcome,
                Clock::time_point now);
    void submitResponse(std::int32_t streamId, Stream& stream, const ProviderResponse& response);
    // Keeps the answered request for the testing API, its headers and body moved out of
    // `stream`, its ids and reason out of `response`; `rule` names the failure rule that refused
    // it, when the fate is refusedByRule; `deviceToken` is the one the handler read from the path,
    // when it got that far. `accepted`, the push already handed on, gives the record its topic
    // and payload.
    void keepRecord(Stream& stream, ProviderResponse&& response, PushFate fate,
                    std::string pushType, Clock::time_point now, std::string_view rule = {},
                    std::string deviceToken = {}, Notification* accepted = nullptr);

    static int onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* self);
    static int onHeader(nghttp2_session* session, const nghttp2_frame* frame,
                        const std::uint8_t* name, std::size_t nameLength, const std::uint8_t* value,
                        std::size_t valueLength, std::uint8_t flags, void* self);
    static int onDataChunk(nghttp2_session* session, std::uint8_t flags, std::int32_t streamId,
                           const std::uint8_t* data, std::size_t length, void* self);
    static int onFrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* self);
    static int onStreamClose(nghttp2_session* session, std::int32_t streamId,
                             std::uint32_t errorCode, void* self);
    static int onInvalidHeader(nghttp2_session* session, const nghttp2_frame* frame,
                               nghttp2_rcbuf* name, nghttp2_rcbuf* value, std::uint8_t flags,
                               void* self);
    static int onSessionError(nghttp2_session* session, int code, const char* message,
                              std::size_t length, void* self);

    ServiceState& state_;
    Environment environment_;
    std::optional<ConnectionToken> token_;
    // The payload of the last push accepted on this connection (see ProviderRequestContext).
    std::string acceptedPayload_;
    bool streamLimitRaised_ = false;
    bool goingAway_ = false;
    bool dropRequested_ = false;
    DelayScheduler delayScheduler_;
    std::size_t refusedProviderTokens_ = 0;
    std::size_t settingsSent_ = 0;
    std::size_t settingsAcknowledged_ = 0;
    StreamTable streams_;
    // Closed streams' table entries, kept with their Stream for the next requests: a push then
    // allocates neither the entry, nor the Stream, nor the room for its path and headers list.
    std::vector<StreamTable::node_type> spareStreams_;
    std::int32_t foundStreamId_ = 0;
    Stream* foundStream_ = nullptr;
    // The name of the invalid header nghttp2 reports next, escaped; nghttp2's own error text
    // holds the header's value, which may be a secret, so only this is logged.
    std::string invalidHeaderName_;
    logtext::LineBudget errorLines_;
    std::string lineBuffer_;
    // When the bytes `receive` has now were read (UNIX milliseconds): when their requests began.
    std::int64_t receivedAtMs_ = 0;
    // Last, so that it goes first: nghttp2 lets go of the streams' data before they do.
    http2::SessionPointer session_;
};

}  // namespace corvane::pushd
