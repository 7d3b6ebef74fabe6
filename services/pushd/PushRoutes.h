#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "pushd/ApiRouter.h"
#include "pushd/ServiceState.h"

namespace corvane::pushd {

// /v1/pushes: the records of the provider API's requests, queried, waited for, streamed as
// Server-Sent Events, and cleared. Waits time out on `executor` (pushd's I/O thread).
void addPushRoutes(ApiRouter& router, ServiceState& state, boost::asio::any_io_executor executor);

}  // namespace corvane::pushd
