#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::text {

// Two lowercase hex digits per byte, leading zero kept, no separator: what printf's "%02x"
// gives for each byte, and the form device tokens, ids and secrets are written in.
std::string lowerHex(std::span<const std::uint8_t> bytes);

// At least one character, and every one a hex digit of either case.
bool isHex(std::string_view text);

// At least one character, and every one a digit or a lowercase a-f.
bool isLowerHex(std::string_view text);

// ASCII letters lowered, every other byte kept: no locale, so UTF-8 passes unchanged.
std::string asciiLowercase(std::string_view text);

}  // namespace corvane::text
