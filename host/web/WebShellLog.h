#pragma once

#include <boost/system/error_code.hpp>
#include <string_view>

namespace corvane {

// Writes one line about a failed step of the web shell to standard error, unless `error` is an
// ordinary end of a connection (the peer left or went quiet, or the shell closed it).
void reportWebShellFailure(std::string_view step, const boost::system::error_code& error);

// Writes one line about the web shell to standard error.
void reportWebShellProblem(std::string_view text);

}  // namespace corvane
