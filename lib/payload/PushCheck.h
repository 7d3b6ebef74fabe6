#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "expected/Expected.h"
#include "payload/PayloadCheck.h"

namespace corvane::payload {

// The most bytes of an apns-collapse-id header.
inline constexpr std::size_t kMaxCollapseIdBytes = 64;

// The request headers that decide how a payload may look.
struct PushHeaders {
    std::string pushType = "alert";  // apns-push-type: "alert" or "background"
    int priority = 10;               // apns-priority
    std::string collapseId;          // apns-collapse-id; empty for none
};

// Checks a whole push as the provider API would before sending it: the payload (checkPayload),
// then what the headers and the payload must agree on. The message says what to change.
Expected<Payload> checkPush(std::string_view text, std::string_view topic,
                            const PushHeaders& headers);

}  // namespace corvane::payload
