/*
 * Converts bytes to hex text and classifies or lowers characters by plain ASCII range checks, so
 * results don't depend on the locale.
 */
#include "text/Hex.h"

#include <algorithm>

namespace corvane::text {

namespace {

constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string lowerHex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High nibble first: 0x0a gives index 0, then 10, hence "0a".
        text.push_back(kLowerHexDigits[byte >> 4]);
        text.push_back(kLowerHexDigits[byte & 0x0f]);
    }
    return text;
}

bool isHex(std::string_view text) {
    // all_of is true for an empty range, so emptiness needs its own test.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool isLowerHex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'f');
    });
}

std::string asciiLowercase(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        // Bytes of multi-byte UTF-8 characters lie outside A-Z, whether char is signed or not.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lowered;
}

}  // namespace corvane::text
