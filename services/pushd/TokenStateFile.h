#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The issued tokens on disk in the state directory: `tokens.json`, a snapshot of every record,
// and `tokens.journal`, the changes since, one JSON line each, appended as they are made. Loading
// replays the journal over the snapshot; now and then the records are written as a new snapshot
// and the journal starts again, so that making N records costs time linear in N.
class TokenStateFile {
  public:
    explicit TokenStateFile(std::filesystem::path directory);

    // The records, or why not when a file exists but cannot be read; missing files hold no
    // records. A journal's last line without its line end (a write cut short by a crash, never
    // answered) is left out.
    Expected<std::vector<TokenRecord>> load() const;

    // Replaces the snapshot atomically (temporary file, fsync, rename, fsync of the directory),
    // so that a crash leaves either the old or the new contents, then empties the journal.
    Expected<void> save(const std::vector<TokenRecord>& records);

    // The journal's line that adds `record` or replaces the one with its device token.
    static std::string putLine(const TokenRecord& record);
    // The journal's line that takes the record of `deviceToken` out.
    static std::string eraseLine(std::string_view deviceToken);
    // Appends `lines` (whole lines, `count` of them) to the journal and syncs it: durable once
    // this returns. On failure the journal is as before, as far as the next append is concerned.
    Expected<void> append(std::string_view lines, std::size_t count);
    // Lines in the journal: what a save would spare the next start.
    std::size_t journalLines() const { return journalLines_; }
    // Takes up the journal where the previous run left it (counting its lines, cutting a torn
    // last one off), before the first append.
    Expected<void> resumeJournal();

    const std::filesystem::path& path() const { return file_; }
    const std::filesystem::path& journalPath() const { return journal_; }

  private:
    Expected<std::vector<TokenRecord>> parseSnapshot(const std::string& text) const;

    std::filesystem::path directory_;
    std::filesystem::path file_;
    std::filesystem::path journal_;
    // The journal's whole lines: its length and count. Beyond `journalBytes_` only a torn or
    // failed write can lie, which the next append cuts off first.
    std::uint64_t journalBytes_ = 0;
    std::size_t journalLines_ = 0;
    bool journalNeedsCut_ = false;
};

}  // namespace corvane::pushd
