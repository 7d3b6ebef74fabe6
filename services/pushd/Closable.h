#pragma once

namespace corvane::pushd {

// A connection the server can ask to finish cleanly when it shuts down.
class Closable {
  public:
    virtual ~Closable() = default;
    virtual void close() = 0;
};

}  // namespace corvane::pushd
