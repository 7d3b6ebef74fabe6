#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "phone/PhoneEvent.h"

namespace corvane {

// The most text one text field holds, in bytes of UTF-8. A push's whole payload is at most
// 4096 bytes, so a longer title or subtitle could never be sent. The page is told this limit
// and keeps to it; the host refuses longer text from any page, saying so to that page.
inline constexpr std::size_t kMaxTextFieldBytes = 4096;
// Node ids are short paths in the view tree; a longer one names no node.
inline constexpr std::size_t kMaxNodeIdBytes = 256;

// The longest "setText" message of a valid update as a page encodes it: JSON escapes a control
// character as \u00XX, six bytes for one. The web shell's message limit must exceed it, so that
// no valid update is ever dropped for size.
inline constexpr std::size_t kLargestTextUpdateMessageBytes =
    sizeof(R"({"type":"setText","id":"","text":""})") - 1 +
    6 * (kMaxNodeIdBytes + kMaxTextFieldBytes);

// Why the app does not take this text, in words for the user; none when it does. The page that
// sent it is told with a "refused" message (phone/HostMessages.h).
std::optional<std::string> textUpdateRefusal(const TextTyped& typed);

}  // namespace corvane
