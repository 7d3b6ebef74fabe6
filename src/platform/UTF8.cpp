#include "platform/UTF8.h"

#include <cstddef>
#include <cstdint>

namespace corvane {

namespace {

bool isContinuation(std::uint8_t byte) {
    return (byte & 0xC0U) == 0x80U;
}

// The length of the well-formed sequence that starts at `position`, or 0. The ranges of the
// second byte are the ones of the Unicode standard's table of well-formed UTF-8.
std::size_t sequenceLength(const Data& bytes, std::size_t position) {
    const std::uint8_t lead = bytes[position];
    const std::size_t left = bytes.size() - position;
    if (lead < 0x80U) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80U;
    std::uint8_t secondHigh = 0xBFU;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        if (lead == 0xE0U) {
            secondLow = 0xA0U;  // No overlong three-byte forms.
        } else if (lead == 0xEDU) {
            secondHigh = 0x9FU;  // No surrogates.
        }
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        if (lead == 0xF0U) {
            secondLow = 0x90U;  // No overlong four-byte forms.
        } else if (lead == 0xF4U) {
            secondHigh = 0x8FU;  // Nothing past U+10FFFF.
        }
    } else {
        return 0;
    }
    if (left < length) {
        return 0;
    }
    const std::uint8_t second = bytes[position + 1];
    if (second < secondLow || second > secondHigh) {
        return 0;
    }
    for (std::size_t index = 2; index < length; ++index) {
        if (!isContinuation(bytes[position + index])) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::optional<std::string> decodeUTF8(const Data& bytes) {
    for (std::size_t position = 0; position < bytes.size();) {
        const std::size_t length = sequenceLength(bytes, position);
        if (length == 0) {
            return std::nullopt;
        }
        position += length;
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace corvane
