/*
 * Keeps the registry of open sessions and passes messages out to them and events in to the host's
 * handlers. The methods share one pattern: under the mutex they copy out what they need, as strong
 * session pointers or the current handler set, and they make the actual calls after releasing it.
 * Sessions and handlers can therefore call back into the state without deadlock. Stopping marks
 * the state, empties the handler set and takes its list of sessions under a single lock.
 */
#include "web/WebShellState.h"

#include <exception>
#include <vector>

#include "web/WebShellHttpSession.h"
#include "web/WebShellLog.h"
#include "web/WebShellSocketSession.h"

namespace corvane {

namespace {

// An exception leaving a completion handler would come out of io_context::run() and could end the
// thread running it. The second catch covers thrown values that do not derive from std::exception.
template <typename Call>
void callGuarded(std::string_view handlerName, Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        reportWebShellProblem(std::string(handlerName) + " handler threw: " + error.what());
    } catch (...) {
        reportWebShellProblem(std::string(handlerName) + " handler threw");
    }
}

}  // namespace

WebShellState::WebShellState(WebShellGate gate, WebShellLimits limits, WebShellHandlers handlers)
    : gate_(std::move(gate)),
      limits_(limits),
      handlers_(std::make_shared<const WebShellHandlers>(std::move(handlers))) {}

void WebShellState::setHandlers(WebShellHandlers handlers) {
    auto replacement = std::make_shared<const WebShellHandlers>(std::move(handlers));
    const std::lock_guard lock(mutex_);
    // After stop() the empty set must stay, or a late call would bring handlers back.
    if (!stopped_) {
        handlers_ = std::move(replacement);
    }
}

std::optional<std::uint64_t> WebShellState::joinHttp(std::weak_ptr<WebShellHttpSession> session) {
    const std::lock_guard lock(mutex_);
    if (stopped_) {
        return std::nullopt;
    }
    // One counter, starting at 1, serves both maps and never steps back, so a late send to a
    // client that left does not reach a newer one.
    const std::uint64_t id = nextId_++;
    httpSessions_.emplace(id, std::move(session));
    return id;
}

void WebShellState::leaveHttp(std::uint64_t httpSessionId) {
    const std::lock_guard lock(mutex_);
    httpSessions_.erase(httpSessionId);
}

std::optional<WebClientId> WebShellState::joinClient(std::weak_ptr<WebShellSocketSession> session) {
    const std::lock_guard lock(mutex_);
    // Checked under the same lock that stop() uses to list the sessions: a session either joins in
    // time to be shut down or is refused here.
    if (stopped_) {
        return std::nullopt;
    }
    const WebClientId id = nextId_++;
    socketSessions_.emplace(id, std::move(session));
    return id;
}

void WebShellState::leaveClient(WebClientId client) {
    const std::lock_guard lock(mutex_);
    socketSessions_.erase(client);
}

bool WebShellState::send(WebClientId client, std::shared_ptr<const std::string> message) {
    std::shared_ptr<WebShellSocketSession> session;
    {
        const std::lock_guard lock(mutex_);
        const auto found = socketSessions_.find(client);
        if (found != socketSessions_.end()) {
            // The session may already be destroyed while its entry remains; lock() then gives null
            // and the client counts as not connected.
            session = found->second.lock();
        }
    }
    if (!session) {
        return false;
    }
    session->deliver(std::move(message));
    // True means handed to the session, which still drops the message if it is closing.
    return true;
}

void WebShellState::broadcast(std::shared_ptr<const std::string> message) {
    deliverToEveryClient(std::move(message), true);
}

void WebShellState::broadcastToOpenPages(std::shared_ptr<const std::string> message) {
    deliverToEveryClient(std::move(message), false);
}

void WebShellState::deliverToEveryClient(std::shared_ptr<const std::string> message,
                                         bool keepForPages) {
    // Declared outside the locked block, so that if one of these pointers turns out to be the last
    // owner, the session is destroyed without the mutex held.
    std::vector<std::shared_ptr<WebShellSocketSession>> sessions;
    {
        const std::lock_guard lock(mutex_);
        if (keepForPages) {
            lastBroadcast_ = message;
        }
        sessions.reserve(socketSessions_.size());
        for (const auto& [id, weakSession] : socketSessions_) {
            if (auto session = weakSession.lock()) {
                sessions.push_back(std::move(session));
            }
        }
    }
    // Every session queues the same string through the shared pointer, so its text is not copied
    // for each client.
    for (const auto& session : sessions) {
        session->deliver(message);
    }
}

std::shared_ptr<const std::string> WebShellState::lastBroadcast() const {
    const std::lock_guard lock(mutex_);
    return lastBroadcast_;
}

void WebShellState::stop() {
    std::vector<std::shared_ptr<WebShellHttpSession>> httpSessions;
    std::vector<std::shared_ptr<WebShellSocketSession>> socketSessions;
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        // The host may be going away; no handler may run after stop().
        handlers_ = std::make_shared<const WebShellHandlers>();
        // Entries stay in the maps; each session removes its own when it leaves.
        for (const auto& [id, weakSession] : httpSessions_) {
            if (auto session = weakSession.lock()) {
                httpSessions.push_back(std::move(session));
            }
        }
        for (const auto& [id, weakSession] : socketSessions_) {
            if (auto session = weakSession.lock()) {
                socketSessions.push_back(std::move(session));
            }
        }
    }
    // The mutex is not recursive, so a session that left the state from inside this call would
    // deadlock if it were still held.
    for (const auto& session : httpSessions) {
        session->shutdown();
    }
    for (const auto& session : socketSessions) {
        session->shutdown();
    }
}

std::shared_ptr<const WebShellHandlers> WebShellState::currentHandlers() const {
    const std::lock_guard lock(mutex_);
    return handlers_;
}

void WebShellState::notifyConnect(WebClientId client) const {
    // This copy keeps the handler set alive during the call, even if the handler itself replaces
    // it through setHandlers().
    const auto handlers = currentHandlers();
    // Empty when the host set no such handler or the state has stopped.
    if (handlers->onConnect) {
        callGuarded("connect", [&] { handlers->onConnect(client); });
    }
}

void WebShellState::notifyMessage(WebClientId client, std::string_view text) const {
    const auto handlers = currentHandlers();
    if (handlers->onMessage) {
        callGuarded("message", [&] { handlers->onMessage(client, text); });
    }
}

// Sessions closed by stop() still come through here, but they find the empty set, so the host
// hears nothing of them.
void WebShellState::notifyDisconnect(WebClientId client) const {
    const auto handlers = currentHandlers();
    if (handlers->onDisconnect) {
        callGuarded("disconnect", [&] { handlers->onDisconnect(client); });
    }
}

}  // namespace corvane
