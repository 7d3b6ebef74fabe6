/*
 * Keeps a list of weak references to sessions, swept of ended ones at each add and emptied by
 * stopAll.
 */
#include "relayd/SessionRegistry.h"

#include <algorithm>

#include "relayd/HttpsSession.h"

namespace corvane::relayd {

void SessionRegistry::add(const std::shared_ptr<HttpsSession>& session) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(sessions_, [](const auto& entry) { return entry.expired(); });
    sessions_.push_back(session);
}

void SessionRegistry::stopAll() {
    std::vector<std::weak_ptr<HttpsSession>> sessions;
    {
        const std::scoped_lock lock(mutex_);
        // Taking the list under the lock lets stop() run without it, even if stopping leads back
        // here.
        sessions.swap(sessions_);
    }
    for (const auto& entry : sessions) {
        if (const auto session = entry.lock()) {
            session->stop();
        }
    }
}

}  // namespace corvane::relayd
