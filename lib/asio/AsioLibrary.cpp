// The non-template code of Asio (with its TLS layer) and of Beast, compiled once. Every other
// file includes only their headers.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
