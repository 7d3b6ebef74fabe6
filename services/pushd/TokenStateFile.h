#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "expected/Expected.h"

namespace corvane::pushd {

// Who holds a token: a phone that registered over the device channel, or a device that pushd
// holds itself for a backend's tests (made through the testing API, with no socket).
enum class TokenKind { phone, virtualDevice };

// One device token the push service issued.
struct TokenRecord {
    std::string deviceToken;  // 64 lowercase hex digits
    std::string deviceId;     // empty for a virtual device
    std::string topic;
    // Milliseconds since the UNIX epoch at which the device reset its registration; a push to
    // the token is refused as Unregistered from then on.
    std::optional<std::int64_t> unregisteredAt;
    TokenKind kind = TokenKind::phone;
    // "development" or "production"; records written before it was kept are development ones.
    std::string environment = "development";
    std::optional<std::int64_t> createdAt;  // none in records written before it was kept
    // Set through the testing API (milliseconds): the app was removed, so pushes are refused as
    // Unregistered; or the token expired, so they are refused as ExpiredToken. A testing API
    // reset clears both.
    std::optional<std::int64_t> removedAt;
    std::optional<std::int64_t> expiredAt;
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
