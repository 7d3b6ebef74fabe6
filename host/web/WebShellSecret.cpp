/*
 * Draws 32 bytes from OpenSSL's random generator, keeps them as hex text and compares candidates
 * with that text.
 */
#include "web/WebShellSecret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace corvane {

std::optional<WebShellSecret> WebShellSecret::generate() {
    std::array<unsigned char, 32> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        return std::nullopt;
    }
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(random.size() * 2);
    for (const unsigned char byte : random) {
        // High half first: the byte 0xa7 becomes "a", then "7".
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    // Unlike a plain memset on an array about to go away, this call is not optimised out.
    OPENSSL_cleanse(random.data(), random.size());
    return WebShellSecret(std::move(hex));
}

bool WebShellSecret::matches(std::string_view candidate) const {
    // The length is public (it is always 64), so only equal lengths need the careful compare.
    return candidate.size() == hex_.size() &&
           CRYPTO_memcmp(candidate.data(), hex_.data(), hex_.size()) == 0;
}

}  // namespace corvane
