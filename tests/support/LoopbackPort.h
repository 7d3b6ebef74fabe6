#pragma once

#include <cstdint>

namespace corvane::test {

// A TCP socket bound to a loopback port that the system picked (port 0), open for as long as
// this lives so that nothing else takes the port meanwhile. Throws when it cannot bind.
class LoopbackPort {
  public:
    // Whether a child process started while this lives inherits the socket.
    enum class OnExec { close, inherit };

    explicit LoopbackPort(OnExec onExec = OnExec::close);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    std::uint16_t port() const { return port_; }
    int descriptor() const { return descriptor_; }
    // Accepts connections from now on (a bound socket that never listens refuses them).
    // Throws when it cannot.
    void listen();

  private:
    int descriptor_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback port that was free a moment ago, for a program that must be given a port number
// rather than pick its own: something else may take it before the program binds it.
std::uint16_t freePort();

}  // namespace corvane::test
