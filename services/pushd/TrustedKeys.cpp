#include "pushd/TrustedKeys.h"

namespace corvane::pushd {

bool TrustedKeys::add(const std::string& keyId, const std::string& teamId,
                      const std::filesystem::path& file, std::string& error) {
    if (entries_.contains(keyId)) {
        error = "key id " + keyId + " is given twice";
        return false;
    }
    auto key = providerapi::VerificationKey::fromPemFile(file, error);
    if (!key) {
        return false;
    }
    entries_.emplace(keyId, Entry{teamId, std::move(*key)});
    return true;
}

const TrustedKeys::Entry* TrustedKeys::find(std::string_view keyId) const {
    const auto found = entries_.find(keyId);
    return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace corvane::pushd
