#pragma once

#include <string_view>

#include "ComposerSender.h"
#include "Phone.h"
#include "web/WebShellServer.h"

namespace corvane {

// Reads one text message of `client`'s page, once, and hands it to the part of the host it is
// for: what the user does to the phone, and the composer's checks, to `phone`; the composer's
// sends to `composerSender`. A message that is not one is logged and ignored, unless it is a
// composer's request: its page waits for the answer, which then says what is wrong.
void dispatchPageMessage(WebClientId client, std::string_view text, Phone& phone,
                         ComposerSender& composerSender);

}  // namespace corvane
