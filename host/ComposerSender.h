#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "RecentPayloadsStore.h"
#include "expected/Expected.h"
#include "phone/ComposerSend.h"
#include "phone/PageMessages.h"
#include "platform/DispatchQueue.h"
#include "platform/Foundation.h"
#include "providerpush/ProviderSigner.h"
#include "web/WebShellServer.h"

namespace corvane::tls {
class TrustAnchors;
}

namespace corvane::curl {
class Loop;
}

namespace corvane {

// Sends the page's pushes (the composer's, a recent one, a dropped payload file) to this
// phone's device token through the push service's provider API, exactly as a provider's server
// does, signed with the provider key: the page never holds the key. The sends run on an HTTP
// client thread of their own, started with the first, which keeps the connection for the next;
// each answer comes back to the main queue, goes to the page that asked, and an accepted push
// goes to the top of the recent list, which every page is sent when it has changed. A page has
// a few sends under way at most: one that floods is refused the rest at once, rather than
// queueing thousands of requests, answers and lists.
class ComposerSender {
  public:
    struct Options {
        std::string providerUrl;  // scheme, host and port of the provider API
        std::string caFile;       // trusted besides the system's; empty for none
        providerpush::ProviderSigner signer;
        std::string topic;
        std::filesystem::path recentFile;
    };

    // The most sends one page may have under way; one more is answered at once with a refusal.
    static constexpr std::size_t kMaxSendsInFlightPerPage = 8;

    ComposerSender(DispatchQueue& mainQueue, WebShellServer& shell, Options options);
    // Cancels the sends under way; their answers are dropped.
    ~ComposerSender();
    ComposerSender(const ComposerSender&) = delete;
    ComposerSender& operator=(const ComposerSender&) = delete;

    // The token the push service gave this phone; sends wait for none before it comes.
    void setDeviceToken(const Data& token);

    void clientConnected(WebClientId client);
    void clientDisconnected(WebClientId client);
    // The page's "send" and "sendFile", each answered with "sent" to `client` alone.
    void send(WebClientId client, const SendMessage& message);
    void send(WebClientId client, const SendFileMessage& message);
    // A "send" or "sendFile" whose members are wrong, answered with the reason as its problem.
    void refuseSend(WebClientId client, const PageMessageError& error);

  private:
    // What the sender keeps of one open page.
    struct Page {
        std::size_t sendsInFlight = 0;
        // The "recent" message it was sent last; null before the first.
        std::shared_ptr<const std::string> recentSent;
    };

    // Sends the checked request's push, or answers at once why it does not go.
    void start(WebClientId client, ComposerSendRequest request);
    void answered(WebClientId client, const ComposerSendRequest& request,
                  const SendOutcome& outcome);
    void finish(WebClientId client, const ComposerSendRequest& request, const SendOutcome& outcome);
    void scheduleRecentBroadcast();
    void broadcastRecent();
    // The "recent" message of the list as it is now.
    std::shared_ptr<const std::string> recentMessage();
    // Sends `page` the list unless it was sent that list last.
    void sendRecent(WebClientId client, Page& page);
    // The provider token to send with, or why there is none.
    Expected<std::string> providerToken();

    DispatchQueue& mainQueue_;
    WebShellServer& shell_;
    const Options options_;
    std::shared_ptr<const tls::TrustAnchors> trustAnchors_;
    std::string deviceToken_;
    RecentPayloadsStore recent_;
    std::shared_ptr<const std::string> recentMessage_;  // null when the list changed since
    std::optional<DispatchTime> lastRecentBroadcast_;
    bool recentBroadcastScheduled_ = false;
    std::map<WebClientId, Page> pages_;
    std::string providerToken_;
    std::chrono::system_clock::time_point providerTokenIssuedAt_;
    // Answers still queued when the sender goes away find it gone.
    std::shared_ptr<ComposerSender*> self_ = std::make_shared<ComposerSender*>(this);
    // Last, so that it is stopped (cancelling what runs) before the rest goes away.
    std::unique_ptr<curl::Loop> loop_;
};

}  // namespace corvane
