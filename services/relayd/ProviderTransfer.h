#pragma once

#include <functional>
#include <memory>

#include "curl/Transfer.h"
#include "relayd/CurlTransportSettings.h"
#include "relayd/PushServiceProbe.h"
#include "relayd/PushTransport.h"

namespace corvane::relayd {

// One provider request as a transfer of the push transport's loop; the completion gets the
// provider's answer or the transport error. Every curl option of relayd's requests is set here.
std::unique_ptr<curl::Transfer> makeProviderTransfer(ProviderRequest request,
                                                     const CurlTransportSettings& settings,
                                                     PushTransport::Completion completion);

// GET / on the push service, over the same connection as the pushes (HTTP/2, multiplexed):
// any HTTP answer means the connection is usable.
std::unique_ptr<curl::Transfer> makeProbeTransfer(const CurlTransportSettings& settings,
                                                  std::function<void(PushServiceProbe)> completion);

}  // namespace corvane::relayd
