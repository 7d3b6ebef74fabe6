/*
 * Opens an IPv4 TCP socket and binds it to the loopback address with port 0, so the kernel picks
 * the number. Listening is a separate step after construction.
 */
#include "LoopbackPort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace corvane::test {

LoopbackPort::LoopbackPort(OnExec onExec)
    : descriptor_(
          ::socket(AF_INET, SOCK_STREAM | (onExec == OnExec::close ? SOCK_CLOEXEC : 0), 0)) {
    if (descriptor_ < 0) {
        throw std::runtime_error("cannot make a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On success getsockname has replaced port 0 in `address` with the bound one. On failure the
    // socket is closed here, because a throwing constructor never reaches the destructor.
    if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(descriptor_);
        throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort() {
    ::close(descriptor_);
}

void LoopbackPort::listen() {
    if (::listen(descriptor_, SOMAXCONN) != 0) {
        throw std::runtime_error("cannot listen on loopback port " + std::to_string(port_));
    }
}

std::uint16_t freePort() {
    // The temporary closes its socket before the caller receives the number.
    return LoopbackPort().port();
}

}  // namespace corvane::test
