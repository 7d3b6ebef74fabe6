#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace corvane::net {

// Why an address could not be listened on, by step, so that a program can word it its own way
// or take listenErrorText()'s.
struct ListenError {
    enum class Step { open, configure, bind, listen };

    Step step;
    boost::asio::ip::tcp::endpoint endpoint;
    boost::system::error_code code;
};

// "cannot bind 127.0.0.1:8443: Address already in use": the step, the address and the reason.
std::string listenErrorText(const ListenError& error);

}  // namespace corvane::net
