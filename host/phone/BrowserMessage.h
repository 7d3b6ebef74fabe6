#pragma once

#include <string_view>

#include "expected/Expected.h"
#include "phone/PhoneEvent.h"

namespace corvane {

// The event of one JSON text message from the page (host/README.md lists them), or why it is
// not one: not JSON, not an object, an unknown type, or a member missing or of the wrong kind.
Expected<PhoneEvent> parseBrowserMessage(std::string_view text);

}  // namespace corvane
