#include "pushd/ApnsId.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "text/Hex.h"

namespace corvane::pushd {

namespace {
constexpr std::array<std::size_t, 4> kDashPositions = {8, 13, 18, 23};
constexpr std::size_t kUuidLength = std::tuple_size_v<ApnsIdText>;
constexpr std::size_t kUuidBytes = 16;
// Random bytes for this many ids are drawn from OpenSSL at once: each RAND_bytes call costs far
// more than the bytes it makes (fork check, locks, parameter lookups), and an answer takes two ids.
constexpr std::size_t kIdsPerDraw = 256;

// The bytes are OpenSSL's CSPRNG output as RAND_bytes gives it, only fetched ahead; one pool
// per thread, as each loop has its own thread.
class RandomPool {
  public:
    std::span<const std::uint8_t> take(std::size_t size) {
        if (used_ + size > bytes_.size()) {
            if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
                throw std::runtime_error("the random generator failed");
            }
            used_ = 0;
        }
        const std::span<const std::uint8_t> taken(bytes_.data() + used_, size);
        used_ += size;
        return taken;
    }

    ~RandomPool() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  private:
    std::array<std::uint8_t, kUuidBytes * kIdsPerDraw> bytes_{};
    std::size_t used_ = kUuidBytes * kIdsPerDraw;
};

thread_local RandomPool randomPool;

}  // namespace

std::string makeApnsId() {
    return std::string(textOf(makeApnsIdText()));
}

ApnsIdText makeApnsIdText() {
    // Where each random byte's two digits go: the dashes of the 8-4-4-4-12 groups fall between.
    static constexpr std::array<std::uint8_t, kUuidBytes> kDigitPositions = {
        0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    constexpr std::string_view kDigits = "0123456789abcdef";
    const auto random = randomPool.take(kUuidBytes);
    ApnsIdText text;
    for (const auto dash : kDashPositions) {
        text[dash] = '-';
    }
    for (std::size_t index = 0; index < kUuidBytes; ++index) {
        auto byte = random[index];
        if (index == 6) {
            byte = static_cast<std::uint8_t>((byte & 0x0F) | 0x40);  // version 4
        } else if (index == 8) {
            byte = static_cast<std::uint8_t>((byte & 0x3F) | 0x80);  // RFC 4122 variant
        }
        text[kDigitPositions[index]] = kDigits[byte >> 4];
        text[kDigitPositions[index] + 1] = kDigits[byte & 0x0F];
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
