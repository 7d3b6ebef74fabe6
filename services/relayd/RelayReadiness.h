#pragma once

#include <string>

#include "relayd/AdminServer.h"
#include "relayd/Http2PushTransport.h"
#include "relayd/ProviderTokenCache.h"

namespace corvane::relayd {

// relayd is ready when its provider signing key signs and the push service answers over
// relayd's connection (the transport's probe, reused for a few seconds). Not ready:
// SigningKeyUnusable, or PushServiceUnreachable with the push service's address and why.
// Both objects must outlive the check.
AdminServer::ReadinessCheck relayReadiness(Http2PushTransport& transport,
                                           ProviderTokenCache& tokens, std::string pushServiceUrl);

}  // namespace corvane::relayd
