#pragma once

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProviderClient.h"
#include "http2/Body.h"
#include "http2/Session.h"

namespace corvane::pushd::testing {

// A provider API client that shows what libcurl hides: the SETTINGS pushd sends, the streams it
// resets, its GOAWAY. nghttp2 over a blocking TLS socket (ALPN h2, verified against the test
// CA), run only inside the calls below, so that requests queued together leave in one write
// before anything from pushd has been read.
class Http2TestClient {
  public:
    static constexpr auto kWait = std::chrono::seconds(30);

    struct Stream {
        int status = 0;
        std::string body;
        bool closed = false;
        bool resetByPeer = false;
        std::uint32_t errorCode = NGHTTP2_NO_ERROR;  // of the RST_STREAM that closed it
    };
    struct Goaway {
        std::int32_t lastStreamId = 0;
        std::uint32_t errorCode = NGHTTP2_NO_ERROR;
        std::string debugData;
    };

    // Connects and completes TLS with ALPN h2; throws when it cannot. Until pushd's SETTINGS
    // arrive, up to `assumedStreamLimit` requests may be open at once.
    Http2TestClient(std::uint16_t port, const std::filesystem::path& caFile,
                    std::uint32_t assumedStreamLimit = 100);
    ~Http2TestClient();
    Http2TestClient(const Http2TestClient&) = delete;
    Http2TestClient& operator=(const Http2TestClient&) = delete;

    // Queues a request and returns its stream id. A held body keeps the stream open (HEADERS
    // sent, no END_STREAM) until `releaseBody`.
    std::int32_t submit(const ProviderCall& call, bool holdBody = false);
    void releaseBody(std::int32_t streamId);

    // Writes everything queued, reading nothing.
    void send();
    // Writes and reads until `done` holds; false when time ran out or pushd closed the
    // connection first.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = kWait);
    bool waitUntilClosed(std::int32_t streamId) {
        return runUntil([&] { return stream(streamId).closed; });
    }

    const Stream& stream(std::int32_t streamId) const;
    // SETTINGS_MAX_CONCURRENT_STREAMS of each SETTINGS frame from pushd that carried it.
    const std::vector<std::uint32_t>& streamLimitsReceived() const { return streamLimits_; }
    // The latest value pushd sent for `id`.
    std::optional<std::uint32_t> setting(nghttp2_settings_id id) const;
    const std::optional<Goaway>& goaway() const { return goaway_; }
    // True once pushd ended the connection (TLS close or TCP end).
    bool ended() const { return ended_; }

  private:
    struct Exchange {
        Stream answer;
        std::string requestText;
        http2::Body requestBody;  // reads requestText
    };

    void release();
    bool readOnce(std::chrono::steady_clock::time_point deadline);

    static int onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t flags, void* self);
    static int onDataChunk(nghttp2_session*, std::uint8_t flags, std::int32_t streamId,
                           const std::uint8_t* data, std::size_t length, void* self);
    static int onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode,
                             void* self);

    std::string authority_;
    int socket_ = -1;
    SSL_CTX* tls_ = nullptr;
    SSL* connection_ = nullptr;
    http2::SessionPointer session_;
    bool ended_ = false;
    std::map<std::int32_t, std::unique_ptr<Exchange>> exchanges_;
    std::vector<std::uint32_t> streamLimits_;
    std::map<std::int32_t, std::uint32_t> settings_;
    std::optional<Goaway> goaway_;
};

}  // namespace corvane::pushd::testing
