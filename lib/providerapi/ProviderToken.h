#pragma once

// Provider tokens of the push service's provider API: JWTs signed with ES256, the signature
// as raw r||s (64 bytes) in base64url. relayd signs them; pushd verifies them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"

namespace corvane::providerapi {

std::string base64UrlEncode(std::span<const std::uint8_t> bytes);
// None when `text` is not unpadded base64url.
std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

// A P-256 private key, read from a PKCS#8 PEM file (the form the push service hands out).
class SigningKey {
  public:
    // Fails with a reason (never the key's contents) when the file cannot be used.
    static Expected<SigningKey> fromPkcs8File(const std::filesystem::path& file);
    // The same from the file's bytes, read by the caller; `file` names it in the reason.
    static Expected<SigningKey> fromPkcs8Pem(std::string_view pem,
                                             const std::filesystem::path& file);
    struct Impl;
    std::shared_ptr<const Impl> impl;
};

// A P-256 public key, read from a PEM file (SubjectPublicKeyInfo).
class VerificationKey {
  public:
    static Expected<VerificationKey> fromPemFile(const std::filesystem::path& file);
    struct Impl;
    std::shared_ptr<const Impl> impl;
};

// header {"alg":"ES256","kid":keyId}, claims {"iss":teamId,"iat":issuedAt}.
std::string makeProviderToken(const SigningKey& key, std::string_view keyId,
                              std::string_view teamId, std::int64_t issuedAt);

struct ProviderTokenClaims {
    std::string keyId;
    std::string teamId;
    std::int64_t issuedAt = 0;
};

// Reads header and claims without checking the signature (to find the key to check it with).
// None when the token is not a well-formed ES256 JWT with those members.
std::optional<ProviderTokenClaims> readProviderToken(std::string_view token);

// True when the signature over the token's first two parts is a valid raw r||s ES256
// signature by `key`. A DER-encoded signature is not valid.
bool verifyProviderToken(std::string_view token, const VerificationKey& key);

}  // namespace corvane::providerapi
