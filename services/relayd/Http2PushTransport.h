#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "relayd/PushConnection.h"
#include "relayd/PushServiceAddress.h"
#include "relayd/PushServiceProbe.h"
#include "relayd/PushTransport.h"
#include "relayd/PushTransportSettings.h"

namespace corvane::relayd {

// Sends provider requests over HTTP/2 (nghttp2) on verified TLS, from a thread of its own with
// its own io_context. Every request is multiplexed on one connection that stays open; a second
// one opens only while the first is at the push service's limit of concurrent streams. Requests
// the service did not process (refused streams, those beyond a GOAWAY) go out again on another
// connection; one that broke after it went out ends as ConnectionBroken (the forwarder decides
// whether to send it again). send() hands the request over; completions run on the thread.
class Http2PushTransport final : public PushTransport, private PushConnection::Owner {
  public:
    // Connections that take new requests at once, at most.
    static constexpr std::size_t kMaxConnections = 2;
    // A request the push service keeps refusing unprocessed ends as ConnectionBroken after
    // this many tries, rather than go round for ever.
    static constexpr std::size_t kMaxHandBacks = 3;

    explicit Http2PushTransport(PushTransportSettings settings);
    ~Http2PushTransport() override;
    Http2PushTransport(const Http2PushTransport&) = delete;
    Http2PushTransport& operator=(const Http2PushTransport&) = delete;

    void send(ProviderRequest request, Completion completion) override;

    using ProbeCompletion = std::function<void(const PushServiceProbe&)>;
    // Whether the push service answers over relayd's connection (opened if there is none). A
    // result is reused for kProbeReuse and probes asked for meanwhile share the one under way,
    // so that frequent readiness checks cannot hammer the push service. The completion runs on
    // the transport's thread, or on the caller's when a recent result is at hand.
    static constexpr std::chrono::seconds kProbeReuse{5};
    void probe(ProbeCompletion completion);

    // Ends the thread; requests still under way, and any sent afterwards, fail with
    // ShuttingDown. Idempotent.
    void stop();

  private:
    void enqueue(PendingRequest pending);
    // Settles what the connections changed, puts waiting requests on streams and opens a
    // connection when all are full; never re-entered.
    void settle();
    void settleOnce();
    void tickWhileBusy();
    void onProbed(const PushServiceProbe& probe);
    void shutDown();

    void connectionChanged(PushConnection& connection) override;
    void connectionEnded(PushConnection& connection) override;

    const PushTransportSettings settings_;
    const std::optional<PushServiceAddress> address_;

    // Declared before the io_context, whose handlers may hold connections that use it.
    boost::asio::ssl::context tls_;
    std::optional<std::string> tlsProblem_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;

    // The thread's alone.
    std::deque<PendingRequest> waiting_;
    std::vector<std::shared_ptr<PushConnection>> connections_;
    std::vector<std::shared_ptr<PushConnection>> ended_;
    boost::asio::steady_timer ticks_;
    bool ticking_ = false;
    bool settling_ = false;
    bool settleAgain_ = false;
    bool shuttingDown_ = false;

    std::mutex handOverMutex_;  // guards stopped_, never held around a call out
    bool stopped_ = false;

    std::mutex probeMutex_;  // guards the three below, never held around a call out
    std::optional<std::pair<std::chrono::steady_clock::time_point, PushServiceProbe>> lastProbe_;
    std::vector<ProbeCompletion> probeWaiters_;
    bool probing_ = false;

    std::once_flag stopOnce_;
    std::thread thread_;
};

}  // namespace corvane::relayd
