#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

namespace corvane::pushd {

// Accepts TCP connections on one address and hands each socket on.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    using AcceptHandler = std::function<void(boost::asio::ip::tcp::socket)>;

    // None, with a reason, when the address cannot be bound.
    static std::shared_ptr<Listener> open(boost::asio::io_context& context,
                                          const boost::asio::ip::tcp::endpoint& endpoint,
                                          AcceptHandler onAccept, std::string& error);

    boost::asio::ip::tcp::endpoint localEndpoint() const;
    void start();
    void stop();

  private:
    Listener(boost::asio::io_context& context, AcceptHandler onAccept);
    void doAccept();
    void onAccept(const boost::system::error_code& failure, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retryTimer_;
    AcceptHandler onAccept_;
    bool stopped_ = false;
};

}  // namespace corvane::pushd
