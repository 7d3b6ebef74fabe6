#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "pushd/ApiRouter.h"
#include "pushd/ServiceState.h"

namespace corvane::pushd {

// Every route of the testing API under /v1/, on the state the provider API and the device
// channel use: a group of routes per file, added here, and POST /v1/reset, which puts each
// group back as a test suite found it.
// Waits time out on `executor`, pushd's I/O thread.
std::shared_ptr<const ApiRouter> makeTestingApiRouter(ServiceState& state,
                                                      boost::asio::any_io_executor executor);

}  // namespace corvane::pushd
