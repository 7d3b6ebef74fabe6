#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "expected/Expected.h"
#include "http2/Session.h"
#include "relayd/PendingRequest.h"

namespace corvane::relayd {

// The push service's provider API, client side (nghttp2), with no socket: bytes from the service
// go in through `receive`, bytes for it come out of `takeOutput`. It is ready once the service's
// first SETTINGS came, and then takes requests up to the service's limit of concurrent streams.
// Requests the service did not process (REFUSED_STREAM, beyond a GOAWAY's last stream, never
// sent) are handed back (takeUnprocessed) to go on another connection; the others end with
// their answer or a failure, their completion called from within receive or takeOutput.
class Http2ClientSession {
  public:
    // How much output one `takeOutput` gathers before it stops, so that one write stays bounded.
    static constexpr std::size_t kOutputBatchSize = 64 * 1024;

    enum class Phase { waitingForSettings, ready, goingAway };

    // A session for the service at `authority` (host:port) whose SETTINGS (no server push, a
    // window that never holds the service's answers back) are already queued as output.
    static Expected<std::unique_ptr<Http2ClientSession>> create(std::string authority);
    ~Http2ClientSession();
    Http2ClientSession(const Http2ClientSession&) = delete;
    Http2ClientSession& operator=(const Http2ClientSession&) = delete;

    // Takes bytes from the service. Fails with nghttp2's reason when the session cannot go on.
    Expected<void> receive(std::span<const std::uint8_t> bytes);
    // The bytes to send next, at least `atMost` when that many are waiting; empty when nothing
    // waits. Fails with nghttp2's reason when the session cannot go on.
    Expected<std::string> takeOutput(std::size_t atMost = kOutputBatchSize);

    // A GOAWAY from the service is final: a later SETTINGS does not make the session ready again.
    Phase phase() const { return phase_; }
    // Ready, with fewer streams open than the service allows.
    bool hasRoom() const;
    // No request on it.
    bool idle() const { return streams_.empty(); }

    // Puts the request on a new stream; its bytes come out of the next takeOutput. Only when
    // hasRoom(). When nghttp2 refuses it, it ends at once as a failure.
    void submit(PendingRequest pending);
    // Resets the streams whose deadline passed: they end with TimedOut once the reset is out.
    // True when there is something to send.
    bool expire(std::chrono::steady_clock::time_point now);
    // Ends every stream, as the connection under the session ended: a request the service
    // never saw is handed back, the others end with `why` and `detail`.
    void abandon(TransportError why, const std::string& detail);

    // Whether the session became ready, freed a stream or heard GOAWAY since the last call.
    bool takeChanged() { return std::exchange(changed_, false); }
    bool hasUnprocessed() const { return !unprocessed_.empty(); }
    std::vector<PendingRequest> takeUnprocessed() { return std::exchange(unprocessed_, {}); }

  private:
    struct Stream;

    explicit Http2ClientSession(std::string authority);
    Expected<void> start();
    // Whether nghttp2 could not send the stream's HEADERS, or a GOAWAY said the service left it
    // unprocessed: either way its request may go elsewhere.
    bool unprocessed(std::int32_t id, const Stream& stream) const;
    void finishStream(std::int32_t id, std::uint32_t errorCode);

    static int onHeader(nghttp2_session* session, const nghttp2_frame* frame,
                        const std::uint8_t* name, std::size_t nameLength, const std::uint8_t* value,
                        std::size_t valueLength, std::uint8_t flags, void* self);
    static int onDataChunk(nghttp2_session* session, std::uint8_t flags, std::int32_t streamId,
                           const std::uint8_t* data, std::size_t length, void* self);
    static int onFrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* self);
    static int onFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void* self);
    static int onFrameNotSent(nghttp2_session* session, const nghttp2_frame* frame, int error,
                              void* self);
    static int onStreamClose(nghttp2_session* session, std::int32_t streamId,
                             std::uint32_t errorCode, void* self);

    const std::string authority_;
    Phase phase_ = Phase::waitingForSettings;
    bool changed_ = false;
    std::optional<std::int32_t> goAwayLastStream_;
    std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::vector<PendingRequest> unprocessed_;
    // Last, so that it goes first: nghttp2 lets go of the streams' data before they do.
    http2::SessionPointer session_;
};

}  // namespace corvane::relayd
