/*
 * Reads the key file afresh on every signing, so a replaced key takes effect with the next token,
 * and words failures in terms of the --key-file flag.
 */
#include "providerpush/ProviderSigner.h"

#include <chrono>

#include "providerapi/ProviderToken.h"

namespace corvane::providerpush {

Expected<std::string> signProviderToken(const ProviderSigner& signer, std::int64_t issuedAt) {
    const auto key = providerapi::SigningKey::fromPkcs8File(signer.keyFile);
    if (!key) {
        return Unexpected{Error{"--key-file: " + key.error().message}};
    }
    auto token = providerapi::makeProviderToken(*key, signer.keyId, signer.teamId, issuedAt);
    // makeProviderToken returns a plain string, so an empty one is taken as its failure to sign.
    if (token.empty()) {
        return Unexpected{Error{"--key-file: " + signer.keyFile.string() + " could not sign"}};
    }
    return token;
}

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace corvane::providerpush
