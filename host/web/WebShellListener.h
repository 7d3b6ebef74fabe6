#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>

namespace corvane {

class WebShellState;

// Accepts browser connections and gives each its own strand and HTTP session.
class WebShellListener : public std::enable_shared_from_this<WebShellListener> {
  public:
    explicit WebShellListener(boost::asio::io_context& context);

    // Opens, binds and listens, synchronously, so that the caller learns at once whether the
    // port was free.
    boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
    std::uint16_t port() const { return port_; }

    void run(std::shared_ptr<WebShellState> state);
    // Stops accepting; callable from any thread.
    void stop();

  private:
    void doAccept();
    void onAccept(boost::system::error_code error, boost::asio::ip::tcp::socket socket);
    void onRetry(boost::system::error_code error);

    boost::asio::io_context& context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // After an accept error such as "too many open files", waits before trying again rather
    // than spinning on the same error.
    boost::asio::steady_timer retryTimer_;
    std::shared_ptr<WebShellState> state_;
    std::uint16_t port_ = 0;
};

}  // namespace corvane
