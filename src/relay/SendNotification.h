#pragma once

#include <string_view>

#include "relay/RelayRequestTexts.h"

namespace corvane {

// Sends `texts` to the relay built into the app (relayBaseAddress) and returns as soon as the
// request has started. The relay's answer is written to standard output from the HTTP
// client's thread in at most one write ending in a line feed: "Error: …", "HTTP Status Code: …"
// or "Response Data: …" (the body as it came, its own line breaks kept). Call it on the main
// queue.
void sendNotification(const RelayRequestTexts& texts);

// The same, to the relay at `relayBaseAddress` (scheme, host and port, no path). When no URL
// forms from it, writes "Invalid URL" and sends nothing.
void sendNotification(std::string_view relayBaseAddress, const RelayRequestTexts& texts);

}  // namespace corvane
