#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "web/WebShellGate.h"
#include "web/WebShellHandlers.h"
#include "web/WebShellLimits.h"

namespace corvane {

class WebShellHttpSession;
class WebShellSocketSession;

// What every connection of one web shell shares: the gate, the limits, the host's handlers and
// the registry of open connections (so that the host can reach a client by id and stop() can
// close them all), and the last message broadcast for pages, which each page is served with.
// Sessions call in from their own strands; the mutex guards only the registry, the handlers and
// that message, never any I/O.
class WebShellState {
  public:
    WebShellState(WebShellGate gate, WebShellLimits limits, WebShellHandlers handlers);

    const WebShellGate& gate() const { return gate_; }
    const WebShellLimits& limits() const { return limits_; }

    void setHandlers(WebShellHandlers handlers);

    // A session joins when it starts and leaves when it ends. Joining fails once stopped.
    std::optional<std::uint64_t> joinHttp(std::weak_ptr<WebShellHttpSession> session);
    void leaveHttp(std::uint64_t httpSessionId);
    std::optional<WebClientId> joinClient(std::weak_ptr<WebShellSocketSession> session);
    void leaveClient(WebClientId client);

    // Queues a text message for one client; false when that client is not connected.
    bool send(WebClientId client, std::shared_ptr<const std::string> message);
    // Queues a text message for every client, and keeps it for the pages served from now on.
    void broadcast(std::shared_ptr<const std::string> message);
    // Queues a text message for every client; the pages served keep the last broadcast().
    void broadcastToOpenPages(std::shared_ptr<const std::string> message);
    // The last message of broadcast(), or null before the first.
    std::shared_ptr<const std::string> lastBroadcast() const;

    // Refuses new sessions, forgets the handlers and asks every open connection to close.
    void stop();

    // Pass events to the host's handlers. A handler that throws is reported, never rethrown:
    // it runs inside an I/O completion.
    void notifyConnect(WebClientId client) const;
    void notifyMessage(WebClientId client, std::string_view text) const;
    void notifyDisconnect(WebClientId client) const;

  private:
    std::shared_ptr<const WebShellHandlers> currentHandlers() const;
    // Under one lock, so that the page's message is the last of those delivered for pages.
    void deliverToEveryClient(std::shared_ptr<const std::string> message, bool keepForPages);

    const WebShellGate gate_;
    const WebShellLimits limits_;

    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<const WebShellHandlers> handlers_;
    std::shared_ptr<const std::string> lastBroadcast_;
    std::unordered_map<std::uint64_t, std::weak_ptr<WebShellHttpSession>> httpSessions_;
    std::unordered_map<WebClientId, std::weak_ptr<WebShellSocketSession>> socketSessions_;
};

}  // namespace corvane
