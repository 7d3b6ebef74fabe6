/*
 * Builds device tokens from hex text or raw bytes, in lowercase either way, so that comparing the
 * texts compares the tokens.
 */
#include "payload/DeviceToken.h"

#include "text/Hex.h"

namespace corvane {

std::optional<DeviceToken> DeviceToken::parse(std::string_view text) {
    if (text.size() % 2 != 0 || text.size() > 2 * kMaxBytes || !text::isHex(text)) {
        return std::nullopt;
    }
    return DeviceToken(text::asciiLowercase(text));
}

DeviceToken DeviceToken::fromBytes(std::span<const std::uint8_t> bytes) {
    return DeviceToken(text::lowerHex(bytes));
}

}  // namespace corvane
