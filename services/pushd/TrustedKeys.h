#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "expected/Expected.h"
#include "providerapi/ProviderToken.h"

namespace corvane::pushd {

// The provider keys the push service accepts tokens from: key id → team and public key.
class TrustedKeys {
  public:
    struct Entry {
        std::string teamId;
        providerapi::VerificationKey key;
    };

    // Reads `file`; fails with a reason when it cannot be used or the id repeats.
    Expected<void> add(const std::string& keyId, const std::string& teamId,
                       const std::filesystem::path& file);

    const Entry* find(std::string_view keyId) const;
    bool empty() const { return entries_.empty(); }

  private:
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvane::pushd
