#pragma once

#include <cstdint>

namespace corvane::test {

// A loopback port that refuses connections for as long as this lives: bound, never listening,
// so that nothing else can take the port meanwhile. Throws when it cannot bind.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    int descriptor_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace corvane::test
