#include "pushd/Http2ServerSession.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http2/Header.h"
#include "logtext/LogText.h"
#include "pushd/ApnsId.h"
#include "pushd/Log.h"
#include "pushd/UnixTime.h"

namespace corvane::pushd {

namespace {

// Before a valid provider token: as many streams as a client opens before it has read these
// SETTINGS (HTTP/2 lets it open any number until then; h2load -m 100 opens 100, RFC 9113's
// recommended minimum). A request without a valid token costs nothing but its answer, and the
// third one refused for its token ends the connection.
constexpr std::uint32_t kStreamsBeforeAuthentication = 100;
// After: what the real service allows once the first request is through.
constexpr std::uint32_t kStreamsAfterAuthentication = 1000;
constexpr std::uint32_t kMaxHeaderListSize = 16 * 1024;
// HPACK counts 32 bytes of overhead per header field.
constexpr std::size_t kHeaderFieldOverhead = 32;
constexpr std::uint64_t kStreamResetBurst = 100'000;
constexpr std::uint64_t kStreamResetRate = 20'000;  // a second
// Room for a push's regular headers (authorization, apns-topic, apns-push-type and a few).
constexpr std::size_t kUsualHeaderCount = 8;
// Closed streams kept for reuse on one connection: what h2load -m 100 or a busy relay keeps open.
constexpr std::size_t kSpareStreams = 128;
// A header name in the log shows no more than this.
constexpr std::size_t kLoggedHeaderNameBytes = 64;

// nghttp2 hands back the pointer given to it in start(). The session lives on the heap behind a
// unique_ptr, so that address stays valid when ownership moves.
Http2ServerSession* sessionOf(void* self) {
    return static_cast<Http2ServerSession*>(self);
}

// Logs identify a token by its first 8 characters and never show it whole. It is escaped because
// the text can come from the peer's request; a request without a token shows as "-".
std::string tokenPrefix(const std::string& deviceToken) {
    return deviceToken.empty() ? "-" : logtext::escaped(deviceToken.substr(0, 8)) + "…";
}

// The same for a token the handler read, which is lowercase hex and needs no escaping.
void appendTokenPrefix(std::string& line, std::string_view deviceToken) {
    if (deviceToken.empty()) {
        line += '-';
        return;
    }
    line.append(deviceToken.substr(0, 8)).append("…");
}

Unexpected<Error> failure(std::string_view what, int code) {
    return Unexpected{Error{std::string(what) + nghttp2_strerror(code)}};
}

Unexpected<Error> failure(std::string_view what, const Error& error) {
    return Unexpected{Error{std::string(what) + error.message}};
}

}  // namespace

Expected<std::unique_ptr<Http2ServerSession>> Http2ServerSession::create(ServiceState& state,
                                                                         Environment environment) {
    std::unique_ptr<Http2ServerSession> session(new Http2ServerSession(state, environment));
    if (auto started = session->start(); !started) {
        return Unexpected{started.error()};
    }
    return session;
}

Http2ServerSession::Http2ServerSession(ServiceState& state, Environment environment)
    : state_(state), environment_(environment) {}

Http2ServerSession::~Http2ServerSession() = default;

Expected<void> Http2ServerSession::start() {
    http2::Callbacks callbacks;
    callbacks.beginHeaders = onBeginHeaders;
    callbacks.header = onHeader;
    callbacks.dataChunk = onDataChunk;
    callbacks.frameReceived = onFrameReceived;
    callbacks.streamClosed = onStreamClose;
    callbacks.invalidHeader = onInvalidHeader;
    callbacks.error = onSessionError;
    // libcurl (7.88) ends each finished stream with RST_STREAM(STREAM_CLOSED), so a busy relay
    // sends one reset per push; nghttp2's guard against rapid resets (1000, then 33 a second)
    // would end its connection within seconds. The concurrent-stream cap still bounds the
    // work a peer can start.
    http2::SessionOptions options;
    options.streamResets = http2::ResetRateLimit{kStreamResetBurst, kStreamResetRate};
    auto made = http2::makeSession(http2::Role::server, callbacks, this, options);
    if (!made) {
        return failure("cannot start an HTTP/2 session: ", made.error());
    }
    session_ = std::move(*made);
    // A limit until a request brings a valid provider token, raised after it.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kStreamsBeforeAuthentication},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListSize},
    };
    if (const int submitted = submitSettings(settings); submitted != 0) {
        return failure("cannot queue the HTTP/2 settings: ", submitted);
    }
    return {};
}

Expected<void> Http2ServerSession::receive(std::span<const std::uint8_t> bytes) {
    // One write for the lines of every push these bytes complete.
    const LogBatch lines;
    // The requests begun in these bytes were received now.
    receivedAtMs_ = unixMilliseconds(Clock::now());
    auto received = http2::receive(session_.get(), bytes);
    if (!received) {
        // Tell the peer with a GOAWAY (when nghttp2 has not queued one already) and read no more.
        nghttp2_session_terminate_session(session_.get(), NGHTTP2_PROTOCOL_ERROR);
        goingAway_ = true;
    }
    return received;
}

Expected<std::string> Http2ServerSession::takeOutput(std::size_t atMost) {
    return http2::takeOutput(session_.get(), atMost);
}

bool Http2ServerSession::wantsRead() const {
    return nghttp2_session_want_read(session_.get()) != 0;
}

bool Http2ServerSession::wantsWrite() const {
    return nghttp2_session_want_write(session_.get()) != 0;
}

void Http2ServerSession::shutdown(std::string_view reason) {
    if (goingAway_) {
        return;  // the first GOAWAY's reason stands
    }
    goingAway_ = true;
    const std::string debugData = R"({"reason":")" + std::string(reason) + R"("})";
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_.get()), NGHTTP2_NO_ERROR,
                          reinterpret_cast<const std::uint8_t*>(debugData.data()),
                          debugData.size());
}

int Http2ServerSession::submitSettings(std::span<const nghttp2_settings_entry> settings) {
    const int submitted = nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE,
                                                  settings.data(), settings.size());
    if (submitted == 0) {
        ++settingsSent_;
    }
    return submitted;
}

int Http2ServerSession::onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
        return 0;
    }
    try {
        auto* session = sessionOf(self);
        session->openStream(frame->hd.stream_id, session->receivedAtMs_);
    } catch (...) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

void Http2ServerSession::Stream::clear() {
    request.method.clear();
    request.path.clear();
    request.headers.clear();
    request.body.clear();
    request.bodySize = 0;
    receivedAtMs = 0;
    headerBytes = 0;
    headersTooLarge = false;
    responseText.clear();
    responseBody = http2::Body{};
    held.reset();
}

Http2ServerSession::Stream* Http2ServerSession::findStream(std::int32_t streamId) {
    if (foundStream_ != nullptr && foundStreamId_ == streamId) {
        return foundStream_;
    }
    const auto found = streams_.find(streamId);
    if (found == streams_.end()) {
        return nullptr;
    }
    foundStreamId_ = streamId;
    foundStream_ = found->second.get();
    return foundStream_;
}

void Http2ServerSession::openStream(std::int32_t streamId, std::int64_t receivedAtMs) {
    Stream* stream = nullptr;
    if (spareStreams_.empty()) {
        auto made = std::make_unique<Stream>();
        made->request.headers.reserve(kUsualHeaderCount);
        stream = made.get();
        const auto [entry, added] = streams_.insert_or_assign(streamId, std::move(made));
        static_cast<void>(entry);
        static_cast<void>(added);
    } else {
        auto node = std::move(spareStreams_.back());
        spareStreams_.pop_back();
        node.key() = streamId;
        stream = node.mapped().get();
        const auto inserted = streams_.insert(std::move(node));
        if (!inserted.inserted) {
            // nghttp2 begins a stream id once; should it not, the new request replaces the old.
            inserted.position->second = std::move(inserted.node.mapped());
        }
    }
    stream->receivedAtMs = receivedAtMs;
    foundStreamId_ = streamId;
    foundStream_ = stream;
}

void Http2ServerSession::closeStream(std::int32_t streamId) {
    if (foundStreamId_ == streamId) {
        foundStream_ = nullptr;
    }
    auto node = streams_.extract(streamId);
    if (node.empty() || spareStreams_.size() >= kSpareStreams) {
        return;
    }
    node.mapped()->clear();
    spareStreams_.push_back(std::move(node));
}

int Http2ServerSession::onHeader(nghttp2_session*, const nghttp2_frame* frame,
                                 const std::uint8_t* name, std::size_t nameLength,
                                 const std::uint8_t* value, std::size_t valueLength,
                                 std::uint8_t /*flags*/, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
        return 0;
    }
    auto* found = sessionOf(self)->findStream(frame->hd.stream_id);
    if (found == nullptr) {
        return 0;
    }
    auto& stream = *found;
    stream.headerBytes += nameLength + valueLength + kHeaderFieldOverhead;
    if (stream.headerBytes > kMaxHeaderListSize) {
        stream.headersTooLarge = true;
        return 0;
    }
    try {
        const std::string_view key = http2::text(name, nameLength);
        const std::string_view text = http2::text(value, valueLength);
        if (key == ":method") {
            stream.request.method = text;
        } else if (key == ":path") {
            stream.request.path = text;
        } else if (!key.starts_with(':')) {
            stream.request.headers.emplace_back(key, text);
        }
    } catch (...) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

int Http2ServerSession::onDataChunk(nghttp2_session*, std::uint8_t /*flags*/, std::int32_t streamId,
                                    const std::uint8_t* data, std::size_t length, void* self) {
    auto* found = sessionOf(self)->findStream(streamId);
    if (found == nullptr) {
        return 0;
    }
    auto& request = found->request;
    request.bodySize += length;
    // Keep just enough to see that a payload is too large; the rest is counted, not kept.
    const std::size_t keep = kMaxVoipPayloadSize + 1;
    if (request.body.size() < keep) {
        try {
            request.body.append(http2::text(data, std::min(length, keep - request.body.size())));
        } catch (...) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
    }
    return 0;
}

int Http2ServerSession::onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto* session = sessionOf(self);
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
        ++session->settingsAcknowledged_;
        return 0;
    }
    const bool requestEnds =
        (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!requestEnds) {
        return 0;
    }
    auto* found = session->findStream(frame->hd.stream_id);
    if (found == nullptr) {
        return 0;
    }
    try {
        session->onRequest(frame->hd.stream_id, *found);
    } catch (const std::exception& failure) {
        logLine(std::string("a provider request failed: ") + failure.what());
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

int Http2ServerSession::onStreamClose(nghttp2_session*, std::int32_t streamId,
                                      std::uint32_t /*errorCode*/, void* self) {
    sessionOf(self)->closeStream(streamId);
    return 0;
}

int Http2ServerSession::onInvalidHeader(nghttp2_session*, const nghttp2_frame*, nghttp2_rcbuf* name,
                                        nghttp2_rcbuf* /*value*/, std::uint8_t /*flags*/,
                                        void* self) {
    const auto bytes = nghttp2_rcbuf_get_buf(name);
    try {
        sessionOf(self)->invalidHeaderName_ =
            logtext::escaped(http2::text(bytes.base, bytes.len), kLoggedHeaderNameBytes);
    } catch (...) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    // The stream is reset (PROTOCOL_ERROR), as nghttp2 does without this callback.
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
}

int Http2ServerSession::onSessionError(nghttp2_session*, int code, const char* /*message*/,
                                       std::size_t /*length*/, void* self) {
    auto* session = sessionOf(self);
    // Taken out before the line budget is asked, so that a suppressed error cannot leave its
    // header name behind for a later one.
    const auto headerName = std::exchange(session->invalidHeaderName_, std::string());
    try {
        // A flood of bad frames must not flood the log: past the budget comes a single notice,
        // then silence.
        switch (session->errorLines_.next(logtext::LineBudget::Clock::now())) {
            case logtext::LineBudget::Decision::write:
                break;
            case logtext::LineBudget::Decision::writeSuppressNotice:
                logLine("provider connection: more HTTP/2 errors; suppressed for a second");
                return 0;
            case logtext::LineBudget::Decision::drop:
                return 0;
        }
        // nghttp2's own message quotes what the peer sent (a header's value may be a provider
        // token): the code and the header's name say enough.
        std::string line = "provider connection: HTTP/2 error " + std::to_string(code) + " (" +
                           nghttp2_strerror(code) + ")";
        if (code == NGHTTP2_ERR_HTTP_HEADER) {
            line += headerName.empty() ? " in a pseudo-header or an upper-case header name"
                                       : " in header " + headerName;
        }
        logLine(line);
    } catch (...) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
}

void Http2ServerSession::onRequest(std::int32_t streamId, Stream& stream) {
    const auto now = Clock::now();
    if (stream.headersTooLarge) {
        ProviderResponse response{431, makeApnsId(), "HeadersTooLarge", std::nullopt};
        logLine("push apns-id=" + response.apnsId + " status=431 reason=HeadersTooLarge");
        submitResponse(streamId, stream, response);
        keepRecord(stream, std::move(response), PushFate::refused, {}, now);
        return;
    }
    const auto freshApnsId = makeApnsIdText();
    const ProviderRequestContext context{state_.keys,         state_.devices, token_,          now,
                                         textOf(freshApnsId), environment_,   acceptedPayload_};
    auto outcome = handleProviderRequest(stream.request, context);
    if (outcome.notification && outcome.notification->payload != acceptedPayload_) {
        acceptedPayload_ = outcome.notification->payload;
    }
    if (outcome.acceptedToken) {
        token_ = std::move(outcome.acceptedToken);
    }
    if (outcome.authenticated && !streamLimitRaised_) {
        streamLimitRaised_ = true;
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kStreamsAfterAuthentication}};
        submitSettings(settings);
    }
    // Only a push the ordinary checks accept meets the rules, so that a malformed request or a
    // bad provider token is answered as the real service would.
    if (outcome.notification && applyFailureRule(streamId, stream, outcome, now)) {
        return;
    }
    finish(streamId, stream, std::move(outcome), now);
}

bool Http2ServerSession::applyFailureRule(std::int32_t streamId, Stream& stream,
                                          ProviderOutcome& outcome, Clock::time_point now) {
    if (state_.rules.size() == 0) {
        return false;  // the usual case: no facts to gather
    }
    const auto& notification = *outcome.notification;
    auto decision = state_.rules.decide(PushFacts{outcome.deviceToken, notification.topic,
                                                  notification.pushType,
                                                  std::string(environmentName(environment_))});
    if (!decision) {
        return false;
    }
    outcome.rule = decision->ruleId;
    const auto described = "push apns-id=" + outcome.response.apnsId +
                           " token=" + tokenPrefix(outcome.deviceToken) +
                           " rule=" + decision->ruleId + " ";
    if (const auto* answer = std::get_if<AnswerAction>(&decision->action)) {
        // Answered as refused: finish() neither stores nor delivers it.
        outcome.response.status = answer->status;
        outcome.response.reason = answer->reason;
        if (answer->status == 410) {
            outcome.response.timestamp = unixMilliseconds(now);
        }
        finish(streamId, stream, std::move(outcome), now);
        return true;
    }
    if (std::holds_alternative<DelayAction>(decision->action)) {
        logLine(described + "delay " + std::to_string(decision->delay.count()) + "ms");
        stream.held = std::move(outcome);
        if (delayScheduler_) {
            delayScheduler_(streamId, decision->delay);
        } else {
            answerHeld(streamId);
        }
        return true;
    }
    logLine(described + describeAction(decision->action));
    // The connection or the stream ends without an answer: the record's status is 0.
    ProviderResponse unanswered = outcome.response;
    unanswered.status = 0;
    unanswered.reason.clear();
    keepRecord(stream, std::move(unanswered), PushFate::refusedByRule, notification.pushType, now,
               decision->ruleId, outcome.deviceToken);
    endByRule(streamId, std::get<EndAction>(decision->action));
    return true;
}

void Http2ServerSession::endByRule(std::int32_t streamId, const EndAction& end) {
    switch (end.kind) {
        case EndAction::Kind::reset:
            nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, streamId, end.errorCode);
            return;
        case EndAction::Kind::close:
            dropRequested_ = true;
            return;
        case EndAction::Kind::goaway:
            break;
    }
    // The last stream id stops short of this push's, so that the provider knows it was not
    // taken and may send it again on a new connection; later streams are refused with it.
    goingAway_ = true;
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, std::max(streamId - 2, 0),
                          end.errorCode, nullptr, 0);
    for (const auto& [id, stream] : streams_) {
        if (id >= streamId) {
            nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id,
                                      NGHTTP2_REFUSED_STREAM);
        }
    }
}

void Http2ServerSession::answerHeld(std::int32_t streamId) {
    const auto found = streams_.find(streamId);
    if (found == streams_.end() || !found->second->held) {
        return;  // the provider reset the stream during the delay
    }
    auto& stream = *found->second;
    auto outcome = std::move(*stream.held);
    stream.held.reset();
    const auto now = Clock::now();
    // Accepted now, as the real service's slow answer would be.
    outcome.notification->acceptedAtMs = unixMilliseconds(now);
    finish(streamId, stream, std::move(outcome), now);
}

void Http2ServerSession::answerAllHeld() {
    std::vector<std::int32_t> held;
    for (const auto& [id, stream] : streams_) {
        if (stream->held) {
            held.push_back(id);
        }
    }
    for (const auto id : held) {
        answerHeld(id);
    }
}

void Http2ServerSession::finish(std::int32_t streamId, Stream& stream, ProviderOutcome&& outcome,
                                Clock::time_point now) {
    std::string_view delivery;
    // A push a rule refused is neither delivered nor stored; its record says which rule.
    const bool refusedByRule = outcome.rule && outcome.response.status != 200;
    PushFate fate = refusedByRule ? PushFate::refusedByRule : PushFate::refused;
    if (outcome.notification && outcome.virtualDevice && !refusedByRule) {
        // pushd holds the device itself: the push is delivered as it is accepted.
        delivery = " delivery=virtual";
        fate = PushFate::delivered;
    } else if (outcome.notification && !refusedByRule) {
        switch (state_.hub.deliver(outcome.deviceToken, *outcome.notification, now)) {
            case DeliveryHub::Delivery::Sent:
                delivery = " delivery=sent";
                fate = PushFate::delivered;
                break;
            case DeliveryHub::Delivery::Stored:
                delivery = " delivery=stored";
                fate = PushFate::stored;
                break;
            case DeliveryHub::Delivery::Dropped:
                delivery = " delivery=dropped";
                fate = PushFate::expired;
                break;
        }
    }
    auto& response = outcome.response;
    // The device the push was aimed at hears of its refusal, now or when it comes back.
    if (response.status != 200 && !outcome.deviceToken.empty()) {
        const auto* record = state_.devices.find(outcome.deviceToken);
        state_.hub.reportRefusal(
            outcome.deviceToken,
            refusalOf(stream.request, response, unixMilliseconds(now), !outcome.validProviderToken),
            record != nullptr && !record->unregisteredAt);
    }
    // One buffer for every line of the connection: a push's line allocates nothing.
    auto& line = lineBuffer_;
    line.assign("push apns-id=").append(response.apnsId);
    std::array<char, 16> status{};
    const auto statusEnd =
        std::to_chars(status.data(), status.data() + status.size(), response.status);
    line.append(" status=").append(status.data(), statusEnd.ptr);
    if (!response.reason.empty()) {
        line.append(" reason=").append(response.reason);
    }
    line.append(" token=");
    appendTokenPrefix(line, outcome.deviceToken);
    line.append(delivery);
    if (outcome.rule) {
        line.append(" rule=").append(*outcome.rule);
    }
    logLine(line);
    submitResponse(streamId, stream, response);
    // The notification has been handed on: the record takes its texts.
    std::string pushType;
    if (outcome.notification) {
        pushType = std::move(outcome.notification->pushType);
    }
    keepRecord(stream, std::move(response), fate, std::move(pushType), now,
               outcome.rule.value_or(""), std::move(outcome.deviceToken),
               outcome.notification ? &*outcome.notification : nullptr);
    if (outcome.providerTokenRefused && ++refusedProviderTokens_ >= kMaxRefusedProviderTokens) {
        shutdown("TooManyProviderTokenFailures");
    }
}

// Every answered request is kept for the testing API, its provider token left out.
void Http2ServerSession::keepRecord(Stream& stream, ProviderResponse&& response, PushFate fate,
                                    std::string pushType, Clock::time_point now,
                                    std::string_view rule, std::string deviceToken,
                                    Notification* accepted) {
    // The request is answered once: its headers and body move into the record.
    auto& request = stream.request;
    PushRecord record;
    record.receivedAtMs = stream.receivedAtMs;
    record.answeredAtMs = unixMilliseconds(now);
    record.apnsId = std::move(response.apnsId);
    record.status = response.status;
    record.reason = std::move(response.reason);
    record.fate = fate;
    record.rule = std::string(rule);
    record.pushType = std::move(pushType);
    if (accepted != nullptr) {
        record.topic = std::move(accepted->topic);
    }
    record.headers.reserve(request.headers.size());
    for (auto& [name, value] : request.headers) {
        if (name == "authorization") {
            continue;
        }
        if (name == "apns-topic" && record.topic.empty()) {
            record.topic = value;
        } else if (name == "apns-push-type" && record.pushType.empty()) {
            record.pushType = value;
        }
        record.headers.emplace_back(std::move(name), std::move(value));
    }
    request.headers.clear();
    constexpr std::string_view kDevicePath = "/3/device/";
    if (!deviceToken.empty()) {
        record.deviceToken = std::move(deviceToken);
    } else if (const std::string_view path = request.path; path.starts_with(kDevicePath)) {
        if (const auto token = parseDeviceToken(path.substr(kDevicePath.size()))) {
            record.deviceToken = token->text();
        }
    }
    if (accepted != nullptr) {
        // The same text: the request's stays, its room kept for the stream's next request.
        record.payload = std::move(accepted->payload);
    } else {
        record.payload = std::move(request.body);
    }
    request.body.clear();
    state_.records.add(std::move(record));
}

void Http2ServerSession::submitResponse(std::int32_t streamId, Stream& stream,
                                        const ProviderResponse& response) {
    using http2::header;
    stream.responseText = response.body();
    stream.responseBody = http2::Body{stream.responseText};
    std::array<char, 16> statusText{};
    const std::string_view status(
        statusText.data(),
        std::to_chars(statusText.data(), statusText.data() + statusText.size(), response.status)
            .ptr);
    // An id is new in each answer: kept out of the HPACK table, where it would only push out
    // fields worth keeping, and cost a copy and an eviction each time.
    const auto unindexed = [](std::string_view name, std::string_view value) {
        auto field = header(name, value);
        field.flags = NGHTTP2_NV_FLAG_NO_INDEX;
        return field;
    };
    std::array<nghttp2_nv, 5> headers{};
    std::size_t count = 0;
    headers[count++] = header(":status", status);
    headers[count++] = unindexed("apns-id", response.apnsId);
    // The real development service names each answer, for its delivery log; nghttp2 copies
    // the value on submit.
    ApnsIdText uniqueId;
    if (environment_ == Environment::development) {
        uniqueId = makeApnsIdText();
        headers[count++] = unindexed("apns-unique-id", textOf(uniqueId));
    }
    if (stream.responseText.empty()) {
        nghttp2_submit_response(session_.get(), streamId, headers.data(), count, nullptr);
        return;
    }
    const auto length = std::to_string(stream.responseText.size());
    headers[count++] = header("content-type", "application/json");
    headers[count++] = header("content-length", length);
    const nghttp2_data_provider body = stream.responseBody.provider();
    nghttp2_submit_response(session_.get(), streamId, headers.data(), count, &body);
}

}  // namespace corvane::pushd
