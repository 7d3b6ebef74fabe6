#pragma once

#include <memory>

#include "curl/Transfer.h"
#include "relayd/CurlTransportSettings.h"
#include "relayd/PushTransport.h"

namespace corvane::relayd {

// One provider request as a transfer of the push transport's loop; the completion gets the
// provider's answer or the transport error. Every curl option of relayd's requests is set here.
std::unique_ptr<curl::Transfer> makeProviderTransfer(ProviderRequest request,
                                                     const CurlTransportSettings& settings,
                                                     PushTransport::Completion completion);

}  // namespace corvane::relayd
