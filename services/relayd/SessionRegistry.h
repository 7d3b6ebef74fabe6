#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace corvane::relayd {

class HttpsSession;

// The open connections, so that shutting down can reach each of them. Holds them weakly:
// a connection's lifetime is its own.
class SessionRegistry {
  public:
    void add(const std::shared_ptr<HttpsSession>& session);
    void stopAll();

  private:
    std::mutex mutex_;  // guards the list only; stop() is called outside it
    std::vector<std::weak_ptr<HttpsSession>> sessions_;
};

}  // namespace corvane::relayd
