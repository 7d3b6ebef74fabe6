#include "pushd/ApnsId.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include "text/Hex.h"

namespace corvane::pushd {

namespace {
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
    auto text = text::lowerHex(bytes);
    for (const auto dash : kDashPositions) {
        text.insert(dash, 1, '-');
    }
    return text;
}

bool isValidApnsId(std::string_view text) {
    if (text.size() != kUuidLength) {
        return false;
    }
    std::size_t groupStart = 0;
    for (const auto dash : kDashPositions) {
        if (text[dash] != '-' || !text::isLowerHex(text.substr(groupStart, dash - groupStart))) {
            return false;
        }
        groupStart = dash + 1;
    }
    return text::isLowerHex(text.substr(groupStart));
}

}  // namespace corvane::pushd
