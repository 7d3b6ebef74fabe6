/*
 * Keeps token records on disk as a JSON snapshot plus a journal of later changes, and reads them
 * back by replaying the one over the other. A change becomes a line, is appended and synced; a
 * save writes all records into a new snapshot and then removes the journal. The journal's known
 * good length and line count are kept in memory, so resumeJournal has to run before the first
 * append to a journal left by an earlier run. Each step that must survive a crash is synced before
 * the next one relies on it.
 */
#include "pushd/TokenStateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace corvane::pushd {

namespace {

// parseSnapshot refuses a snapshot with another number, so raising this shuts out existing files
// unless the check there is widened too. Journal lines carry no version.
constexpr int kFormatVersion = 1;

// Owns one descriptor and closes it on every way out; a negative number stands for a failed open.
// Copying is ruled out because two owners would close the same number twice.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close is reported.
    bool close() {
        const int fd = fd_;
        // Forgotten before the close, so that the destructor does not close the number again, even
        // when this close fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Reads errno, so it has to be called right after the failing call, before anything else can set
// it.
std::string systemError(const std::string& what, const std::filesystem::path& file) {
    return what + " " + file.string() + ": " + std::strerror(errno);
}

// A write may take only part of the text: with 10 bytes given and 4 taken, the loop goes on with
// the other 6. An interrupted write is repeated. When this returns false, some of the text may
// already be in the file.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads both a snapshot's items and a journal's put lines. A missing or mistyped required member
// yields nothing, and the callers then refuse the whole file rather than lose one token silently.
std::optional<TokenRecord> recordFrom(const nlohmann::json& item) {
    if (!item.is_object()) {
        return std::nullopt;
    }
    const auto token = item.find("deviceToken");
    const auto deviceId = item.find("deviceId");
    const auto topic = item.find("topic");
    if (token == item.end() || !token->is_string() || deviceId == item.end() ||
        !deviceId->is_string() || topic == item.end() || !topic->is_string()) {
        return std::nullopt;
    }
    TokenRecord record;
    record.deviceToken = token->get<std::string>();
    record.deviceId = deviceId->get<std::string>();
    record.topic = topic->get<std::string>();
    // Each name is paired with a pointer to the field it fills. An absent or null time leaves the
    // field empty, while any other value that is not an integer refuses the record.
    for (const auto& [name, time] :
         {std::pair{"unregisteredAt", &record.unregisteredAt},
          std::pair{"createdAt", &record.createdAt}, std::pair{"removedAt", &record.removedAt},
          std::pair{"expiredAt", &record.expiredAt}}) {
        const auto found = item.find(name);
        if (found != item.end() && !found->is_null()) {
            if (!found->is_number_integer()) {
                return std::nullopt;
            }
            *time = found->get<std::int64_t>();
        }
    }
    // Members that came later are optional, so that older files keep loading.
    if (const auto kind = item.find("kind"); kind != item.end()) {
        // A record without a kind keeps the default, phone; a kind that is neither of the two
        // names is refused.
        if (*kind == "virtual") {
            record.kind = TokenKind::virtualDevice;
        } else if (*kind != "phone") {
            return std::nullopt;
        }
    }
    if (const auto environment = item.find("environment"); environment != item.end()) {
        if (*environment != "development" && *environment != "production") {
            return std::nullopt;
        }
        record.environment = environment->get<std::string>();
    }
    return record;
}

// The counterpart of recordFrom: a member added here is lost on the next load unless it is read
// there as well. Times that are not set are left out, kind and environment are always written.
nlohmann::json tokenJson(const TokenRecord& record) {
    nlohmann::json item = {{"deviceToken", record.deviceToken},
                           {"deviceId", record.deviceId},
                           {"topic", record.topic}};
    for (const auto& [name, time] :
         {std::pair{"unregisteredAt", &record.unregisteredAt},
          std::pair{"createdAt", &record.createdAt}, std::pair{"removedAt", &record.removedAt},
          std::pair{"expiredAt", &record.expiredAt}}) {
        // The first star reaches the optional through its pointer, the second its value.
        if (*time) {
            item[name] = **time;
        }
    }
    item["kind"] = record.kind == TokenKind::virtualDevice ? "virtual" : "phone";
    item["environment"] = record.environment;
    return item;
}

// A file's whole text; none when it does not exist.
Expected<std::optional<std::string>> readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // A file that exists but cannot be opened must be an error: taken for missing, it would
        // load as no records at all.
        if (!std::filesystem::exists(file)) {
            return std::optional<std::string>{};
        }
        return Unexpected{Error{"cannot read " + file.string()}};
    }
    std::stringstream text;
    text << in.rdbuf();
    return std::optional<std::string>{text.str()};
}

// The records in their order as changes are applied to them: a record replaced keeps its place,
// a new or returning one goes last.
class RecordSequence {
  public:
    explicit RecordSequence(std::vector<TokenRecord> records) {
        for (auto& record : records) {
            // Going through put means that a token listed twice ends up once, with the later
            // record in the earlier one's place.
            put(std::move(record));
        }
    }

    void put(TokenRecord record) {
        const auto found = byToken_.find(record.deviceToken);
        if (found != byToken_.end()) {
            *found->second = std::move(record);
            return;
        }
        records_.push_back(std::move(record));
        // The key is read from the stored record, because the parameter has just been moved from.
        byToken_.emplace(records_.back().deviceToken, std::prev(records_.end()));
    }

    void erase(std::string_view deviceToken) {
        // An unknown token is passed over, which a replay over a newer snapshot relies on.
        if (const auto found = byToken_.find(deviceToken); found != byToken_.end()) {
            records_.erase(found->second);
            byToken_.erase(found);
        }
    }

    std::vector<TokenRecord> toVector() const { return {records_.begin(), records_.end()}; }

  private:
    // A list, because its iterators stay valid while other records come and go, and byToken_ holds
    // on to them.
    std::list<TokenRecord> records_;
    std::map<std::string, std::list<TokenRecord>::iterator, std::less<>> byToken_;
};

}  // namespace

TokenStateFile::TokenStateFile(std::filesystem::path directory)
    : directory_(std::move(directory)),
      file_(directory_ / "tokens.json"),
      journal_(directory_ / "tokens.journal") {}

// Example: a snapshot of A, B with a journal of put C, erase A gives B, C. Replayed over a
// snapshot that already holds B, C, put C replaces C in place and erase A finds nothing, so the
// result is the same.
Expected<std::vector<TokenRecord>> TokenStateFile::load() const {
    // The journal first: should pushd take it into a new snapshot meanwhile (another process
    // reads while pushd runs), its replay over that snapshot changes nothing.
    const auto journal = readWhole(journal_);
    if (!journal) {
        return Unexpected{journal.error()};
    }
    auto snapshot = readWhole(file_);
    if (!snapshot) {
        return Unexpected{snapshot.error()};
    }
    std::vector<TokenRecord> records;
    if (*snapshot) {
        auto read = parseSnapshot(**snapshot);
        if (!read) {
            return Unexpected{read.error()};
        }
        records = std::move(*read);
    }
    if (!*journal) {
        return records;
    }
    RecordSequence sequence(std::move(records));
    // A view into the journal's text, which has to stay in place until the loop is done.
    std::string_view rest = **journal;
    std::size_t lineNumber = 0;
    // Only whole lines: what follows the last line end was never answered.
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        ++lineNumber;
        const auto line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const auto change = nlohmann::json::parse(line, nullptr, false);
        const auto badLine = [&]() -> Expected<std::vector<TokenRecord>> {
            return Unexpected{Error{journal_.string() + " line " + std::to_string(lineNumber) +
                                    " is not a pushd token journal line"}};
        };
        // A line that is not JSON, an empty one included, parses to a discarded value and fails
        // here as no object. The size check refuses a line that holds both a put and an erase.
        if (!change.is_object() || change.size() != 1) {
            return badLine();
        }
        if (const auto put = change.find("put"); put != change.end()) {
            auto record = recordFrom(*put);
            if (!record) {
                return badLine();
            }
            sequence.put(std::move(*record));
        } else if (const auto erase = change.find("erase");
                   erase != change.end() && erase->is_string()) {
            sequence.erase(erase->get<std::string>());
        } else {
            return badLine();
        }
    }
    return sequence.toVector();
}

Expected<std::vector<TokenRecord>> TokenStateFile::parseSnapshot(const std::string& text) const {
    const auto document = nlohmann::json::parse(text, nullptr, false);
    const auto badFile = [&]() -> Expected<std::vector<TokenRecord>> {
        return Unexpected{Error{file_.string() + " is not a pushd token state file"}};
    };
    // The order matters: a const JSON object may be indexed only by a key it has, so each contains
    // comes before its lookup.
    if (document.is_discarded() || !document.is_object() || !document.contains("version") ||
        document["version"] != kFormatVersion || !document.contains("tokens") ||
        !document["tokens"].is_array()) {
        return badFile();
    }
    std::vector<TokenRecord> records;
    for (const auto& item : document["tokens"]) {
        auto record = recordFrom(item);
        if (!record) {
            return badFile();
        }
        records.push_back(std::move(*record));
    }
    return records;
}

Expected<void> TokenStateFile::save(const std::vector<TokenRecord>& records) {
    auto tokens = nlohmann::json::array();
    for (const auto& record : records) {
        tokens.push_back(tokenJson(record));
    }
    const nlohmann::json document = {{"version", kFormatVersion}, {"tokens", std::move(tokens)}};
    const std::string text = document.dump(2) + "\n";

    // In the same directory as the snapshot, so that the rename stays within one file system.
    // O_TRUNC below clears what an interrupted save may have left.
    const auto temporary = std::filesystem::path(file_.string() + ".tmp");
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return Unexpected{Error{systemError("cannot create", temporary)}};
    }
    // Synced before the rename, or a crash could leave the new name on contents that never reached
    // the disk.
    if (!writeAll(out.get(), text) || ::fsync(out.get()) != 0 || !out.close()) {
        return Unexpected{Error{systemError("cannot write", temporary)}};
    }
    if (::rename(temporary.c_str(), file_.c_str()) != 0) {
        return Unexpected{Error{systemError("cannot replace", file_)}};
    }
    // The rename itself is durable only once the directory is synced.
    FileDescriptor directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The journal may go only after this sync: removed earlier, a crash could bring back the old
    // snapshot without the changes that belong to it.
    if (directory.get() < 0 || ::fsync(directory.get()) != 0) {
        return Unexpected{Error{systemError("cannot sync", directory_)}};
    }
    // The snapshot holds every change the journal had; were the journal left by a crash, its
    // replay over the snapshot would change nothing.
    if (::unlink(journal_.c_str()) != 0 && errno != ENOENT) {
        return Unexpected{Error{systemError("cannot remove", journal_)}};
    }
    // Reset only when every step worked. After an earlier failure the journal is still there, and
    // these values still describe it.
    journalBytes_ = 0;
    journalLines_ = 0;
    journalNeedsCut_ = false;
    return {};
}

std::string TokenStateFile::putLine(const TokenRecord& record) {
    // Without an indent, dump writes one line and escapes line ends inside strings, so a record
    // cannot break the journal's one change per line.
    return nlohmann::json{{"put", tokenJson(record)}}.dump() + "\n";
}

std::string TokenStateFile::eraseLine(std::string_view deviceToken) {
    return nlohmann::json{{"erase", deviceToken}}.dump() + "\n";
}

Expected<void> TokenStateFile::resumeJournal() {
    const auto journal = readWhole(journal_);
    if (!journal) {
        return Unexpected{journal.error()};
    }
    const std::string text = journal->value_or("");
    const auto lastEnd = text.rfind('\n');
    // Example: the lines "aaa" and "bbb" followed by a torn "cc" are 10 bytes with the last line
    // end at index 7, so the good length is 8, the count 2, and a cut is due. With no line end at
    // all the good length is 0.
    journalBytes_ = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
    journalLines_ = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    journalNeedsCut_ = journalBytes_ < text.size();
    return {};
}

Expected<void> TokenStateFile::append(std::string_view lines, std::size_t count) {
    FileDescriptor out(::open(journal_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return Unexpected{Error{systemError("cannot open", journal_)}};
    }
    if (journalNeedsCut_) {
        // The file is open for appending, so after the cut the new lines start exactly at
        // journalBytes_.
        if (::ftruncate(out.get(), static_cast<off_t>(journalBytes_)) != 0) {
            return Unexpected{Error{systemError("cannot write", journal_)}};
        }
        journalNeedsCut_ = false;
    }
    if (!writeAll(out.get(), lines) || ::fdatasync(out.get()) != 0 || !out.close()) {
        // Whatever part of the lines got there is cut off before the next ones.
        journalNeedsCut_ = true;
        return Unexpected{Error{systemError("cannot write", journal_)}};
    }
    // A journal just made is there after a crash only once the directory is synced.
    if (journalBytes_ == 0) {
        FileDescriptor directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() < 0 || ::fsync(directory.get()) != 0) {
            // The lines are in the file by now, but the caller is told they failed, so the next
            // append must cut them off. The length stays 0, which also makes that append sync the
            // directory again.
            journalNeedsCut_ = true;
            return Unexpected{Error{systemError("cannot sync", directory_)}};
        }
    }
    // Moved on only after the sync, so the length never covers lines that were reported as failed.
    // The count is taken from the caller as given.
    journalBytes_ += lines.size();
    journalLines_ += count;
    return {};
}

}  // namespace corvane::pushd
