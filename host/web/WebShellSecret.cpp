#include "web/WebShellSecret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include "text/Hex.h"

namespace corvane {

std::optional<WebShellSecret> WebShellSecret::generate() {
    std::array<unsigned char, 32> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        return std::nullopt;
    }
    auto hex = text::lowerHex(random);
    OPENSSL_cleanse(random.data(), random.size());
    return WebShellSecret(std::move(hex));
}

bool WebShellSecret::matches(std::string_view candidate) const {
    // The length is public (it is always 64), so only equal lengths need the careful compare.
    return candidate.size() == hex_.size() &&
           CRYPTO_memcmp(candidate.data(), hex_.data(), hex_.size()) == 0;
}

}  // namespace corvane
