#pragma once

#include <nghttp2/nghttp2.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "pushd/Closable.h"
#include "pushd/ProviderAuthentication.h"
#include "pushd/ProviderExchange.h"
#include "pushd/ServiceState.h"

namespace corvane::pushd {

// One provider connection: HTTP/2 (nghttp2) over TLS. Requests go to the request handler when
// their stream ends; answers are written by one writer. Lives through shared_from_this while an
// operation is pending.
class ProviderConnection : public std::enable_shared_from_this<ProviderConnection>,
                           public Closable {
  public:
    static std::shared_ptr<ProviderConnection> create(boost::asio::ip::tcp::socket socket,
                                                      boost::asio::ssl::context& tls,
                                                      ServiceState& state);
    ~ProviderConnection() override;
    ProviderConnection(const ProviderConnection&) = delete;
    ProviderConnection& operator=(const ProviderConnection&) = delete;

    void start();
    // Sends GOAWAY, answers the requests already received, then closes.
    void close() override;

  private:
    struct Stream {
        ProviderRequest request;
        std::size_t headerBytes = 0;
        bool headersTooLarge = false;
        std::string responseBody;
        std::size_t responseSent = 0;
    };

    ProviderConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                       ServiceState& state);

    void onHandshake(const boost::system::error_code& failure);
    bool startSession();
    void doRead();
    void onRead(const boost::system::error_code& failure, std::size_t size);
    void flush();
    void onWrite(const boost::system::error_code& failure);
    void closeSocket();
    void refuse();

    void onRequest(std::int32_t streamId, Stream& stream);
    void submitResponse(std::int32_t streamId, Stream& stream, const ProviderResponse& response);

    static int onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* self);
    static int onHeader(nghttp2_session* session, const nghttp2_frame* frame,
                        const std::uint8_t* name, std::size_t nameLength, const std::uint8_t* value,
                        std::size_t valueLength, std::uint8_t flags, void* self);
    static int onDataChunk(nghttp2_session* session, std::uint8_t flags, std::int32_t streamId,
                           const std::uint8_t* data, std::size_t length, void* self);
    static int onFrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* self);
    static int onStreamClose(nghttp2_session* session, std::int32_t streamId,
                             std::uint32_t errorCode, void* self);
    static int onSessionError(nghttp2_session* session, int code, const char* message,
                              std::size_t length, void* self);
    static ssize_t readResponseBody(nghttp2_session* session, std::int32_t streamId,
                                    std::uint8_t* buffer, std::size_t length,
                                    std::uint32_t* dataFlags, nghttp2_data_source* source,
                                    void* self);

    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    boost::asio::steady_timer handshakeTimer_;
    ServiceState& state_;
    nghttp2_session* session_ = nullptr;
    std::array<std::uint8_t, 16 * 1024> readBuffer_{};
    std::vector<std::uint8_t> writeBuffer_;
    bool writing_ = false;
    bool socketClosed_ = false;
    bool closeRequested_ = false;
    std::optional<ConnectionToken> token_;
    bool streamLimitRaised_ = false;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
};

}  // namespace corvane::pushd
