/*
 * Makes random UUID text from 16 bytes of OpenSSL randomness and checks whether given text has
 * that form. Both directions use the same lowercase digit table, so what makeApnsId returns passes
 * isValidApnsId, while uppercase digits do not.
 */
#include "pushd/ApnsId.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace corvane::pushd {

namespace {
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::array<std::size_t, 4> kDashPositions = {8, 13, 18, 23};
constexpr std::size_t kUuidLength = 36;
}  // namespace

std::string makeApnsId() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("the random generator failed");
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(kUuidLength);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        // Dashes go in after 8, 12, 16 and 20 digits, which puts them at text positions 8, 13, 18
        // and 23, as in kDashPositions.
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            text += '-';
        }
        text += kHexDigits[bytes[index] >> 4];
        text += kHexDigits[bytes[index] & 0x0F];
    }
    return text;
}

// Checks the form alone: the version and variant digits may be any lowercase hex digit.
bool isValidApnsId(std::string_view text) {
    if (text.size() != kUuidLength) {
        return false;
    }
    std::size_t nextDash = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (nextDash < kDashPositions.size() && index == kDashPositions[nextDash]) {
            if (text[index] != '-') {
                return false;
            }
            ++nextDash;
        } else if (kHexDigits.find(text[index]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace corvane::pushd
