#pragma once

#include <cstdint>

#include "LoopbackPort.h"

namespace corvane::test {

// A loopback port that refuses connections for as long as this lives: bound, never listening,
// so that nothing else can take the port meanwhile. Throws when it cannot bind.
class ClosedPort {
  public:
    std::uint16_t port() const { return socket_.port(); }

  private:
    LoopbackPort socket_;
};

}  // namespace corvane::test
