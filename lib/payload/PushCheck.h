#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "expected/Expected.h"
#include "payload/PayloadCheck.h"

namespace corvane::payload {

// The most bytes of an apns-collapse-id header.
inline constexpr std::size_t kMaxCollapseIdBytes = 64;

// The provider API's request headers that a push's sender fills in.
enum class PushHeader { topic, pushType, priority, expiration, collapseId, apnsId };

// Checks `value` as it would go on the wire as `header`'s value: no control character, which
// would end the header and could start another (a second apns-topic), and for the headers whose
// form is a token (all but the collapse id) nothing but printable ASCII without spaces; a
// collapse id may not begin or end with a space either, which the request would drop. The
// message names the header. Every push's headers meet it, wherever they come from: the page's
// composer (through checkPush), corvane-push's flags, corvane's --topic.
Expected<void> checkHeaderValue(PushHeader header, std::string_view value);

// The request headers that decide how a payload may look.
struct PushHeaders {
    std::string pushType = "alert";  // apns-push-type: one of kComposerPushTypes
    int priority = 10;               // apns-priority
    std::string collapseId;          // apns-collapse-id; empty for none
};

// Checks a whole push as the provider API would before sending it: the payload (checkPayload),
// then what the headers and the payload must agree on. The push types are those the phone app
// handles (kComposerPushTypes), as this is the page's composer's check. The message says what
// to change.
Expected<Payload> checkPush(std::string_view text, std::string_view topic,
                            const PushHeaders& headers);

}  // namespace corvane::payload
