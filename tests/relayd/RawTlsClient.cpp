/*
 * Connects a blocking socket to loopback, completes a TLS handshake on it, then writes and reads
 * raw bytes through OpenSSL. The constructor frees what it acquired and throws when the connect or
 * the handshake fails. Waiting is bounded by the socket's own time-outs, and readUntilClosed sets
 * the receive time-out anew before each read.
 */
#include "RawTlsClient.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace corvane::relayd::testing {

namespace {

// Splits the time-out into the two parts of a timeval: 1500 ms becomes 1 s and 500000 us. A value
// of zero would tell the socket to wait without limit.
void setTimeout(int socket, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value);
}

}  // namespace

RawTlsClient::RawTlsClient(std::uint16_t port) {
    // A write to a connection the server has reset must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (socket_ < 0 ||
        ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        release();
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    // Set before the handshake, so that a silent server makes SSL_connect fail after 30 s instead
    // of blocking the test.
    setTimeout(socket_, SO_RCVTIMEO, std::chrono::seconds(30));
    setTimeout(socket_, SO_SNDTIMEO, std::chrono::seconds(30));
    context_ = SSL_CTX_new(TLS_client_method());
    tls_ = SSL_new(context_);
    SSL_set_fd(tls_, socket_);
    if (SSL_connect(tls_) != 1) {
        // No destructor runs for an object whose constructor throws.
        release();
        throw std::runtime_error("TLS handshake with port " + std::to_string(port) + " failed");
    }
}

RawTlsClient::~RawTlsClient() {
    release();
}

// Works on a half-built object too: the OpenSSL free functions accept null, and a socket of -1 is
// skipped. Resetting the members makes a second call do nothing.
void RawTlsClient::release() {
    SSL_free(tls_);
    SSL_CTX_free(context_);
    if (socket_ >= 0) {
        ::close(socket_);
    }
    tls_ = nullptr;
    context_ = nullptr;
    socket_ = -1;
}

bool RawTlsClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const int written = SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()));
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

RawTlsClient::Received RawTlsClient::readUntilClosed(std::chrono::milliseconds deadline) {
    Received received;
    // Fixed once, so that data trickling in cannot extend the wait: each read gets only what is
    // left.
    const auto end = std::chrono::steady_clock::now() + deadline;
    char chunk[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            return received;
        }
        setTimeout(socket_, SO_RCVTIMEO, std::max(left, std::chrono::milliseconds(1)));
        // Cleared so that an EAGAIN left by an earlier call cannot pass for a time-out of this
        // read.
        errno = 0;
        const int read = SSL_read(tls_, chunk, sizeof chunk);
        if (read > 0) {
            received.bytes.append(chunk, static_cast<std::size_t>(read));
            continue;
        }
        const int error = SSL_get_error(tls_, read);
        if ((error == SSL_ERROR_SYSCALL || error == SSL_ERROR_WANT_READ) &&
            (errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;  // the time-out of this read; the loop checks the deadline
        }
        // Whatever is not a time-out counts as the end, whether an orderly TLS shutdown, a reset
        // or a protocol error.
        received.closed = true;
        return received;
    }
}

}  // namespace corvane::relayd::testing
