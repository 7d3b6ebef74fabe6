#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>

#include "relayd/AccessLog.h"
#include "relayd/PushForwarder.h"
#include "relayd/SessionRegistry.h"

namespace corvane::relayd {

// Accepts HTTPS connections and gives each its own session on its own strand.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // None, with the reason in `error`, when the address cannot be bound.
    static std::shared_ptr<Listener> open(boost::asio::io_context& io,
                                          const boost::asio::ip::tcp::endpoint& endpoint,
                                          boost::asio::ssl::context& tls, PushForwarder& forwarder,
                                          const AccessLog& log, std::string& error);

    boost::asio::ip::tcp::endpoint localEndpoint() const;

    void run();
    // Stops accepting and closes idle connections; requests under way are answered first.
    // Callable from any thread.
    void stop();

  private:
    Listener(boost::asio::io_context& io, boost::asio::ssl::context& tls, PushForwarder& forwarder,
             const AccessLog& log);
    void accept();
    void onAccept(boost::beast::error_code error, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retryTimer_;  // on the acceptor's strand
    boost::asio::ssl::context& tls_;
    PushForwarder& forwarder_;
    const AccessLog& log_;
    SessionRegistry sessions_;
    bool stopping_ = false;  // on the acceptor's strand
};

}  // namespace corvane::relayd
