#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "expected/Expected.h"
#include "net/ClientNetwork.h"
#include "net/ListenError.h"
#include "net/ListenerSettings.h"

namespace corvane::net {

// Accepts TCP connections on one address and hands each socket to the program, which keeps
// what it does with its connections (sessions, their registry, their state) to itself.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // Starts the connection on the socket and returns the object that lives as long as the
    // connection does: the connection cap counts those still alive.
    using AcceptHandler = std::function<std::shared_ptr<void>(boost::asio::ip::tcp::socket socket)>;
    using AcceptErrorHandler = std::function<void(const boost::system::error_code& error)>;
    // Connections closed at accept for a cap since the previous report.
    struct Refusals {
        std::size_t overTotal = 0;
        std::size_t overPerAddress = 0;
        boost::asio::ip::address lastAddress;  // the client of the latest one
    };
    // Called for the first refusal at once, then at most once per refusalReportInterval while
    // refusals go on, and once more on stop for any not yet reported.
    using RefusalHandler = std::function<void(const Refusals& refusals)>;

    // Opens, binds and listens synchronously, so that the caller learns at once whether the
    // address was free. Accepts nothing until start().
    static Expected<std::shared_ptr<Listener>, ListenError> open(
        boost::asio::io_context& context, const boost::asio::ip::tcp::endpoint& endpoint,
        ListenerSettings settings, AcceptHandler onAccept, AcceptErrorHandler onAcceptError = {},
        RefusalHandler onRefused = {});

    boost::asio::ip::tcp::endpoint localEndpoint() const;
    const ListenerSettings& settings() const { return settings_; }

    void start();
    // Stops accepting; callable from any thread. `afterStop`, if given, runs on the listener's
    // executor once no further socket can be handed on, so that the program can close its
    // connections knowing that no new one follows. With ConnectionExecutor::shared and a call
    // from the io_context's thread, all of it is done before stop() returns.
    void stop(std::function<void()> afterStop = {});

  private:
    struct Tracked {
        std::weak_ptr<void> connection;
        boost::asio::ip::address network;  // the client's, as the per-address cap counts
    };
    enum class Cap { none, total, perAddress };

    Listener(boost::asio::io_context& context, ListenerSettings settings, AcceptHandler onAccept,
             AcceptErrorHandler onAcceptError, RefusalHandler onRefused);
    void accept();
    void onAccept(boost::system::error_code error, boost::asio::ip::tcp::socket socket);
    void onRetry(boost::system::error_code error);
    bool tracking() const;
    Cap capReached(const boost::asio::ip::address& client);
    void refused(Cap cap, const boost::asio::ip::address& client);
    void onReportDue(boost::system::error_code error);
    void report();

    boost::asio::io_context& context_;
    const ListenerSettings settings_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retryTimer_;  // on the acceptor's executor, like all below
    AcceptHandler onAccept_;
    AcceptErrorHandler onAcceptError_;
    RefusalHandler onRefused_;
    std::vector<Tracked> connections_;  // kept only under a connection cap
    boost::asio::steady_timer reportTimer_;
    bool reportDue_ = false;  // a refusal was reported less than an interval ago
    Refusals unreported_;
    bool stopped_ = false;
};

}  // namespace corvane::net
