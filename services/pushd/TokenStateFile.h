#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "expected/Expected.h"

namespace corvane::pushd {

// One device token the push service issued.
struct TokenRecord {
    std::string deviceToken;  // 64 lowercase hex digits
    std::string deviceId;
    std::string topic;
    // Milliseconds since the UNIX epoch at which the device reset its registration; a push to
    // the token is refused as Unregistered from then on.
    std::optional<std::int64_t> unregisteredAt;
};

// The issued tokens on disk, as JSON in `tokens.json` of the state directory.
class TokenStateFile {
  public:
    explicit TokenStateFile(std::filesystem::path directory);

    // The records, or why not when the file exists but cannot be read; a missing file holds no
    // records.
    Expected<std::vector<TokenRecord>> load() const;

    // Replaces the file atomically (temporary file, fsync, rename, fsync of the directory), so
    // that a crash leaves either the old or the new contents.
    Expected<void> save(const std::vector<TokenRecord>& records) const;

    const std::filesystem::path& path() const { return file_; }

  private:
    std::filesystem::path directory_;
    std::filesystem::path file_;
};

}  // namespace corvane::pushd
