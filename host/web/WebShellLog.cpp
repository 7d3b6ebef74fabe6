/*
 * Turns failures of the web shell into single lines on standard error. An error code is filtered
 * first: success and the usual ways for a connection to end are dropped, and what remains is
 * joined to the name of its step and handed to the function that adds the prefix and writes the
 * line.
 */
#include "web/WebShellLog.h"

#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <string>

namespace corvane {

namespace {

bool isOrdinaryEnd(const boost::system::error_code& error) {
    namespace asio_error = boost::asio::error;
    // operation_aborted belongs here because closing a socket ends its pending operations with
    // that code.
    return error == asio_error::eof || error == asio_error::operation_aborted ||
           error == asio_error::connection_reset || error == asio_error::connection_aborted ||
           error == asio_error::broken_pipe || error == asio_error::not_connected ||
           error == asio_error::bad_descriptor ||
           error == boost::beast::http::error::end_of_stream ||
           error == boost::beast::websocket::error::closed || error == boost::beast::error::timeout;
}

}  // namespace

void reportWebShellFailure(std::string_view step, const boost::system::error_code& error) {
    if (error && !isOrdinaryEnd(error)) {
        reportWebShellProblem(std::string(step) + ": " + error.message());
    }
}

void reportWebShellProblem(std::string_view text) {
    std::string line = "web shell: ";
    line.append(text);
    line.push_back('\n');
    // One write per line, so that lines from other threads never cut into it.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace corvane
