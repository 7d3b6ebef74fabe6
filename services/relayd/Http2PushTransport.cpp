#include "relayd/Http2PushTransport.h"

#include "tls/ClientTls.h"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

namespace corvane::relayd {

namespace asio = boost::asio;

namespace {

// While requests wait or run, their deadlines are checked this often; an idle transport has no
// timer running.
constexpr std::chrono::milliseconds kDeadlineCheck{250};

// TLS 1.2 or later, verified against the system's store plus the extra CA, offering only h2.
std::optional<std::string> setUpTls(asio::ssl::context& context,
                                    const std::shared_ptr<const tls::TrustAnchors>& extraCa) {
    auto made = tls::makeClientTls({.extraAnchors = extraCa.get(), .offerH2 = true});
    if (!made) {
        return made.error().message;
    }
    context = std::move(*made);
    return std::nullopt;
}

}  // namespace

// Members are initialised in the header's order, so tls_ exists before setUpTls() works on it, and
// the thread starts in the body, once everything its handlers use is there. An unusable address or
// a TLS problem found by setUpTls() does not throw: it is kept, and enqueue() fails requests with
// it.
Http2PushTransport::Http2PushTransport(PushTransportSettings settings)
    : settings_(std::move(settings)),
      address_(PushServiceAddress::parse(settings_.pushServiceUrl)),
      tls_(asio::ssl::context::tls_client),
      tlsProblem_(setUpTls(tls_, settings_.extraCa)),
      io_(1),
      work_(io_.get_executor()),
      ticks_(io_) {
    thread_ = std::thread([this] {
        // Handlers catch what they can; anything else is logged and the loop goes on.
        for (;;) {
            try {
                // The work guard keeps run() from returning while idle, so a normal return means
                // shutDown() has stopped the context. After an exception run() may be called again
                // without a restart().
                io_.run();
                return;
            } catch (const std::exception& exception) {
                std::fprintf(stderr, "relayd: the push transport failed: %s\n", exception.what());
            } catch (...) {
                std::fprintf(stderr, "relayd: the push transport failed\n");
            }
        }
    });
}

Http2PushTransport::~Http2PushTransport() {
    stop();
}

void Http2PushTransport::send(ProviderRequest request, Completion completion) {
    PendingRequest pending{.request = std::move(request),
                           .deadline = std::chrono::steady_clock::now() + settings_.requestTimeout,
                           .completion = std::move(completion)};
    {
        // The flag is checked and the handler posted under one lock, and stop() sets the flag and
        // posts shutDown() under the same one. So a request is either posted ahead of shutDown()
        // or refused here, and cannot fall in between.
        const std::scoped_lock lock(handOverMutex_);
        if (!stopped_) {
            asio::post(io_, [this, pending = std::move(pending)]() mutable {
                enqueue(std::move(pending));
            });
            return;
        }
    }
    // Reached only when the request was not moved into a handler, so it is still whole. The
    // completion then runs on the caller's thread, with the lock released.
    complete(pending, failed(TransportError::ShuttingDown));
}

void Http2PushTransport::probe(ProbeCompletion completion) {
    std::optional<PushServiceProbe> recent;
    {
        const std::scoped_lock lock(probeMutex_);
        // With kProbeReuse at 5 s, a result 4.9 s old is handed out again, while one exactly 5 s
        // old leads to a new probe.
        if (lastProbe_ && std::chrono::steady_clock::now() - lastProbe_->first < kProbeReuse) {
            recent = lastProbe_->second;
        } else {
            // The caller joins the waiters before probing_ is looked at, so the one that starts
            // the probe gets its answer from onProbed() like those that find it under way.
            probeWaiters_.push_back(std::move(completion));
            if (probing_) {
                return;
            }
            probing_ = true;
        }
    }
    if (recent) {
        completion(*recent);
        return;
    }
    // The probe travels the same queue and connections as a push, with its own deadline. Its
    // completion turns a failure into text, with the detail in brackets if there is one.
    PendingRequest pending{.request = {},
                           .probe = true,
                           .deadline = std::chrono::steady_clock::now() + settings_.probeTimeout,
                           .completion = [this](ProviderResponse response) {
                               PushServiceProbe probe;
                               probe.usable = !response.failure;
                               if (response.failure) {
                                   probe.problem = std::string(describe(*response.failure));
                                   if (!response.failureDetail.empty()) {
                                       probe.problem += " (" + response.failureDetail + ")";
                                   }
                               }
                               onProbed(probe);
                           }};
    {
        const std::scoped_lock lock(handOverMutex_);
        if (!stopped_) {
            asio::post(io_, [this, pending = std::move(pending)]() mutable {
                enqueue(std::move(pending));
            });
            return;
        }
    }
    // Going through onProbed() rather than answering this caller alone also clears probing_ and
    // serves those who joined in the meantime.
    onProbed({false, "relayd is shutting down"});
}

void Http2PushTransport::onProbed(const PushServiceProbe& probe) {
    std::vector<ProbeCompletion> waiters;
    {
        // Storing the result and taking the waiters is one step under the lock: a concurrent
        // probe() either is in the swapped list or finds the fresh result. The waiters are called
        // after it is released, so one may call probe() again without deadlock.
        const std::scoped_lock lock(probeMutex_);
        lastProbe_.emplace(std::chrono::steady_clock::now(), probe);
        probing_ = false;
        waiters.swap(probeWaiters_);
    }
    for (const auto& waiter : waiters) {
        // This may run on the transport's thread: nothing may escape.
        try {
            waiter(probe);
        } catch (...) {
            // Out of memory: that readiness check goes unanswered and its connection times out.
        }
    }
}

void Http2PushTransport::stop() {
    // A second caller blocks until the first has finished, so the thread has ended whenever stop()
    // returns. It must not be called from a completion on the transport's thread, which cannot
    // join itself.
    std::call_once(stopOnce_, [this] {
        {
            const std::scoped_lock lock(handOverMutex_);
            stopped_ = true;
            asio::post(io_, [this] { shutDown(); });
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        // Requests handed over just before the stop: each fails as shutting down.
        io_.restart();
        // The stopped context still holds its queued handlers, and poll() would run none without
        // the restart. With the thread joined, they run on this one and may touch the thread's
        // state; enqueue() sees shuttingDown_ and fails them.
        io_.poll();
    });
}

void Http2PushTransport::shutDown() {
    // Set before any connection is closed, so that callbacks arriving from close() return at once
    // instead of settling and opening new connections.
    shuttingDown_ = true;
    ticks_.cancel();
    auto connections = std::move(connections_);
    connections_.clear();
    for (const auto& connection : connections) {
        connection->close(TransportError::ShuttingDown, {});
        for (auto& pending : connection->takeUnprocessed()) {
            complete(pending, failed(TransportError::ShuttingDown));
        }
    }
    ended_.clear();
    for (auto& pending : std::exchange(waiting_, {})) {
        complete(pending, failed(TransportError::ShuttingDown));
    }
    work_.reset();
    // Ends run() even if handlers are still outstanding; dropping the work guard alone would wait
    // for them.
    io_.stop();
}

void Http2PushTransport::enqueue(PendingRequest pending) {
    if (shuttingDown_) {
        complete(pending, failed(TransportError::ShuttingDown));
        return;
    }
    if (!address_ || tlsProblem_) {
        complete(pending,
                 failed(TransportError::Other,
                        tlsProblem_ ? *tlsProblem_ : "the push service's address is unusable"));
        return;
    }
    // A new request joins at the back, behind those handed back or already waiting. The timer is
    // started even if settle() placed the request at once, since its deadline also holds on a
    // connection.
    waiting_.push_back(std::move(pending));
    settle();
    tickWhileBusy();
}

void Http2PushTransport::connectionChanged(PushConnection&) {
    if (!shuttingDown_) {
        settle();
    }
}

void Http2PushTransport::connectionEnded(PushConnection& connection) {
    if (shuttingDown_) {
        return;
    }
    // The reference keeps the connection alive until the next pass. It is not erased from
    // connections_ here, because this may be called while settleOnce() walks that list.
    ended_.push_back(connection.shared_from_this());
    settle();
}

void Http2PushTransport::settle() {
    // A call from within a pass only asks for another one. For example, a flush() that ends a
    // connection leads here through connectionEnded(); the flag is set, the running pass finishes,
    // and the loop makes a second pass that removes the connection.
    if (settling_) {
        settleAgain_ = true;
        return;
    }
    settling_ = true;
    do {
        settleAgain_ = false;
        settleOnce();
    } while (settleAgain_);
    settling_ = false;
}

void Http2PushTransport::settleOnce() {
    // Requests that a connection handed back were never processed: they go first, in order.
    std::vector<PendingRequest> again;
    std::optional<ProviderResponse> connectFailure;
    for (const auto& ended : std::exchange(ended_, {})) {
        std::erase(connections_, ended);
        for (auto& pending : ended->takeUnprocessed()) {
            again.push_back(std::move(pending));
        }
        if (ended->failureBeforeReady()) {
            connectFailure = ended->failureBeforeReady();
        }
    }
    for (const auto& connection : connections_) {
        for (auto& pending : connection->takeUnprocessed()) {
            again.push_back(std::move(pending));
        }
    }
    // Walking backwards while pushing to the front keeps the order: with A and B handed back and C
    // waiting, B goes in first, then A, giving A, B, C. A request whose count reaches 3 is failed
    // instead of queued.
    for (auto pending = again.rbegin(); pending != again.rend(); ++pending) {
        if (++pending->handedBack >= kMaxHandBacks) {
            complete(*pending, failed(TransportError::ConnectionBroken,
                                      "the push service did not take the request"));
        } else {
            waiting_.push_front(std::move(*pending));
        }
    }

    // A connection could not be made: the requests waiting for one fail with its reason,
    // unless a connection that works will take them.
    const bool anyUsable = std::any_of(connections_.begin(), connections_.end(),
                                       [](const auto& c) { return !c->goingAway(); });
    if (connectFailure && !anyUsable) {
        for (auto& pending : std::exchange(waiting_, {})) {
            complete(pending, *connectFailure);
        }
    }

    while (!waiting_.empty()) {
        // The first connection with room is taken, so earlier ones fill up before later ones. If
        // none has room, the rest keep their places in the queue.
        const auto room = std::find_if(connections_.begin(), connections_.end(),
                                       [](const auto& c) { return c->hasRoom(); });
        if (room == connections_.end()) {
            break;
        }
        (*room)->submit(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    const auto connecting = std::any_of(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return c->connecting(); });
    const auto takingRequests = std::count_if(connections_.begin(), connections_.end(),
                                              [](const auto& c) { return !c->goingAway(); });
    // One connection is set up at a time, so a burst of requests waits for it rather than opening
    // several. Those going away do not count towards the limit: with one of them and one full
    // connection the count is 1, below 2, and another is opened.
    if (!waiting_.empty() && !connecting &&
        static_cast<std::size_t>(takingRequests) < kMaxConnections) {
        // The cast is made here because Owner is a private base, and make_shared could not do the
        // conversion itself.
        auto connection =
            std::make_shared<PushConnection>(io_, tls_, *address_, settings_.connectTimeout,
                                             static_cast<PushConnection::Owner&>(*this));
        connections_.push_back(connection);
        connection->start();
    }
    // A flush may end a connection, which only marks it for the next pass: the list stays.
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        connections_[i]->flush();
    }
}

void Http2PushTransport::tickWhileBusy() {
    // One wait at a time: setting the expiry again would cancel the pending one.
    if (ticking_) {
        return;
    }
    ticking_ = true;
    ticks_.expires_after(kDeadlineCheck);
    ticks_.async_wait([this](const boost::system::error_code& error) {
        ticking_ = false;
        if (error || shuttingDown_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        std::deque<PendingRequest> stillWaiting;
        for (auto& pending : std::exchange(waiting_, {})) {
            // Deadlines are looked at every 250 ms, so a request can outlive its own by about that
            // much.
            if (pending.deadline <= now) {
                complete(pending, failed(TransportError::TimedOut,
                                         "no connection to the push service in time"));
            } else {
                stillWaiting.push_back(std::move(pending));
            }
        }
        waiting_ = std::move(stillWaiting);
        // Looping over a copy keeps the iteration valid and the connections alive if one ends
        // during expire() and settle() erases it from connections_.
        const auto connections = connections_;
        bool busy = !waiting_.empty();
        for (const auto& connection : connections) {
            connection->expire(now);
            busy = busy || !connection->idle();
        }
        // With nothing waiting or running the timer is not set again; the next enqueue() starts
        // it.
        if (busy) {
            tickWhileBusy();
        }
    });
}

}  // namespace corvane::relayd
