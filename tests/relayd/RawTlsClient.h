#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace corvane::relayd::testing {

// A TLS client on a blocking socket that sends exactly the bytes it is given, whole requests or
// parts of one, as a client on a network does; every wait on it ends at a deadline.
class RawTlsClient {
  public:
    // Connects to 127.0.0.1:port and completes the handshake; throws when it cannot.
    explicit RawTlsClient(std::uint16_t port);
    ~RawTlsClient();
    RawTlsClient(const RawTlsClient&) = delete;
    RawTlsClient& operator=(const RawTlsClient&) = delete;

    // False when the connection refused the bytes (closed or reset).
    bool send(std::string_view bytes);

    struct Received {
        std::string bytes;
        bool closed = false;  // the server ended the connection (end of stream or reset)
    };
    // What arrives until the server ends the connection or `deadline` passes.
    Received readUntilClosed(std::chrono::milliseconds deadline);

  private:
    void release();

    int socket_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* tls_ = nullptr;
};

}  // namespace corvane::relayd::testing
