#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "expected/Expected.h"

namespace corvane::payload {

// The most bytes a push's payload may have (VoIP pushes excepted, which this does not send).
inline constexpr std::size_t kMaxPayloadBytes = 4096;

// The top-level member by which a payload file made for the platform's simulator names the app
// it is for. It is not part of the push: it is checked against the topic and left out.
inline constexpr std::string_view kTargetTopicMember = "Simulator Target Bundle";

// A payload ready to send: the JSON text, compact, with the members in the file's order.
struct Payload {
    std::string json;
};

// Checks `text` as the provider API would check a push's body to `topic`, and says what is
// wrong in words a person can act on: not JSON (with line and column), not an object, for
// another topic, no "aps" object, a known "aps" member of the wrong type, over
// kMaxPayloadBytes once compact.
Expected<Payload> checkPayload(std::string_view text, std::string_view topic);

}  // namespace corvane::payload
