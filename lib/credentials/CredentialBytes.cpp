/*
 * Owns a credential's bytes from the file read until they are wiped, on destruction or before a
 * move assignment replaces them.
 */
#include "credentials/CredentialBytes.h"

#include <openssl/crypto.h>

#include <utility>

#include "files/RegularFile.h"

namespace corvane::credentials {

Expected<CredentialBytes> CredentialBytes::read(const std::filesystem::path& file) {
    auto bytes = files::readRegularFile(file, kMaxBytes);
    if (!bytes) {
        return Unexpected{bytes.error()};
    }
    return CredentialBytes(std::move(*bytes));
}

CredentialBytes::CredentialBytes(CredentialBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})) {}

CredentialBytes& CredentialBytes::operator=(CredentialBytes&& other) noexcept {
    // Without this test, a self-move would wipe the bytes it is meant to keep.
    if (this != &other) {
        wipe();
        bytes_ = std::exchange(other.bytes_, {});
    }
    return *this;
}

CredentialBytes::~CredentialBytes() {
    wipe();
}

void CredentialBytes::wipe() {
    // Must come before clear(), which sets the size to 0 and would leave nothing to overwrite.
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

}  // namespace corvane::credentials
