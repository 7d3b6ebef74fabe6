#pragma once

#include <string>
#include <string_view>

#include "platform/URL.h"
#include "platform/URLRequest.h"
#include "relay/RelayRequestTexts.h"

namespace corvane {

// The path of the relay's send endpoint, appended to the relay's base address.
inline constexpr std::string_view relaySendPath = "/push/send";

// "Corvane/1.00 | <model>OS <version>", such as "Corvane/1.00 | iPhoneOS 17.2".
std::string relayUserAgent(std::string_view deviceModel, std::string_view systemVersion);

// The POST to the relay at `url`: JSON content type, the user agent, and the body
// {"title","subTitle","deviceToken"}. A body that cannot be encoded is left out and the
// request goes without one.
URLRequest makeRelayRequest(URL url, const RelayRequestTexts& texts);

}  // namespace corvane
