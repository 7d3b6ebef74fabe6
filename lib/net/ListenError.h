#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::net {

// Why an address could not be listened on, by step, so that each program can word it.
struct ListenError {
    enum class Step { open, configure, bind, listen };

    Step step;
    boost::asio::ip::tcp::endpoint endpoint;
    boost::system::error_code code;
};

}  // namespace corvane::net
