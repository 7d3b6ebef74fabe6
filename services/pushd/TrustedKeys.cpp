#include "pushd/TrustedKeys.h"

namespace corvane::pushd {

Expected<void> TrustedKeys::add(const std::string& keyId, const std::string& teamId,
                                const std::filesystem::path& file, KeyScope scope) {
    if (entries_.contains(keyId)) {
        return Unexpected{Error{"key id " + keyId + " is given twice"}};
    }
    auto key = providerapi::VerificationKey::fromPemFile(file);
    if (!key) {
        return Unexpected{std::move(key).error()};
    }
    entries_.emplace(keyId, Entry{teamId, std::move(*key), std::move(scope)});
    return {};
}

const TrustedKeys::Entry* TrustedKeys::find(std::string_view keyId) const {
    // The map's transparent comparison takes the string_view without building a string.
    const auto found = entries_.find(keyId);
    return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace corvane::pushd
