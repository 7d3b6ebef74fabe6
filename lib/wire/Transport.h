#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>

// Declared only: in Boost 1.74 ssl_stream.hpp brings in the TLS stream's composed operations
// and the WebSocket's TLS teardown, which lib/wire keeps out of the headers that need no more
// than the name.
namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl
namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}  // namespace boost::beast

namespace corvane::wire {

// The two transports every connection of lib/wire is compiled for.
using Tls = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using Plain = boost::beast::tcp_stream;

// Completion handlers carry no executor of their own, so they run on the stream's: the
// connection's strand when the socket was made on one.
using Completion = std::function<void(boost::system::error_code)>;
using Transfer = std::function<void(boost::system::error_code, std::size_t)>;

}  // namespace corvane::wire
