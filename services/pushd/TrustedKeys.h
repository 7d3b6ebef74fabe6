#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"
#include "providerapi/ProviderToken.h"
#include "pushd/Environment.h"

namespace corvane::pushd {

// What a key's tokens may push to, as the real service lets a key be limited: an environment
// and app topics (bundle ids, without a push type's suffix). Empty members allow every one.
struct KeyScope {
    std::optional<Environment> environment;
    std::vector<std::string> topics;

    bool operator==(const KeyScope&) const = default;
};

// The provider keys the push service accepts tokens from: key id → team, public key and scope.
class TrustedKeys {
  public:
    struct Entry {
        std::string teamId;
        providerapi::VerificationKey key;
        KeyScope scope;
    };

    // Reads `file`; fails with a reason when it cannot be used or the id repeats.
    Expected<void> add(const std::string& keyId, const std::string& teamId,
                       const std::filesystem::path& file, KeyScope scope = {});

    const Entry* find(std::string_view keyId) const;
    bool empty() const { return entries_.empty(); }

  private:
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvane::pushd
