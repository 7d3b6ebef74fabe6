#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "expected/Expected.h"

namespace corvane::providerpush {

// The provider key that authorises pushes: a PKCS#8 P-256 key file with its key id and team id.
struct ProviderSigner {
    std::filesystem::path keyFile;
    std::string keyId;
    std::string teamId;
};

// A provider token signed with the key, issued at `issuedAt` (UNIX seconds); why not, naming
// the key file (never the key's contents), when the file cannot be read or used.
Expected<std::string> signProviderToken(const ProviderSigner& signer, std::int64_t issuedAt);

// The current UNIX time in seconds, for `issuedAt`.
std::int64_t unixNow();

}  // namespace corvane::providerpush
