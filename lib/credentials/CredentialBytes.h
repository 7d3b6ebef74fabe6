#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "expected/Expected.h"

namespace corvane::credentials {

// The bytes of one credential file, read by files::readRegularFile (a regular file of at most
// kMaxBytes) and wiped when dropped, as they may be a private key.
class CredentialBytes {
  public:
    // A certificate chain or a key is a few KiB; this leaves room for long chains.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    // Why it cannot be used ("not a regular file (a directory)", "larger than 1 MiB", the
    // system's words), never what it holds.
    static Expected<CredentialBytes> read(const std::filesystem::path& file);

    CredentialBytes(CredentialBytes&& other) noexcept;
    CredentialBytes& operator=(CredentialBytes&& other) noexcept;
    CredentialBytes(const CredentialBytes&) = delete;
    CredentialBytes& operator=(const CredentialBytes&) = delete;
    ~CredentialBytes();

    std::string_view view() const { return bytes_; }

  private:
    explicit CredentialBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    void wipe();

    std::string bytes_;
};

}  // namespace corvane::credentials
