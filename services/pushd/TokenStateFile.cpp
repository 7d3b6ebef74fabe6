#include "pushd/TokenStateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace corvane::pushd {

namespace {

constexpr int kFormatVersion = 1;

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
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string systemError(const std::string& what, const std::filesystem::path& file) {
    return what + " " + file.string() + ": " + std::strerror(errno);
}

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

}  // namespace

TokenStateFile::TokenStateFile(std::filesystem::path directory)
    : directory_(std::move(directory)), file_(directory_ / "tokens.json") {}

Expected<std::vector<TokenRecord>> TokenStateFile::load() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        if (!std::filesystem::exists(file_)) {
            return std::vector<TokenRecord>{};
        }
        return Unexpected{Error{"cannot read " + file_.string()}};
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto document = nlohmann::json::parse(text.str(), nullptr, false);
    const auto badFile = [&]() -> Expected<std::vector<TokenRecord>> {
        return Unexpected{Error{file_.string() + " is not a pushd token state file"}};
    };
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

Expected<void> TokenStateFile::save(const std::vector<TokenRecord>& records) const {
    auto tokens = nlohmann::json::array();
    for (const auto& record : records) {
        nlohmann::json item = {{"deviceToken", record.deviceToken},
                               {"deviceId", record.deviceId},
                               {"topic", record.topic}};
        for (const auto& [name, time] :
             {std::pair{"unregisteredAt", &record.unregisteredAt},
              std::pair{"createdAt", &record.createdAt}, std::pair{"removedAt", &record.removedAt},
              std::pair{"expiredAt", &record.expiredAt}}) {
            if (*time) {
                item[name] = **time;
            }
        }
        item["kind"] = record.kind == TokenKind::virtualDevice ? "virtual" : "phone";
        item["environment"] = record.environment;
        tokens.push_back(std::move(item));
    }
    const nlohmann::json document = {{"version", kFormatVersion}, {"tokens", std::move(tokens)}};
    const std::string text = document.dump(2) + "\n";

    const auto temporary = std::filesystem::path(file_.string() + ".tmp");
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return Unexpected{Error{systemError("cannot create", temporary)}};
    }
    if (!writeAll(out.get(), text) || ::fsync(out.get()) != 0 || !out.close()) {
        return Unexpected{Error{systemError("cannot write", temporary)}};
    }
    if (::rename(temporary.c_str(), file_.c_str()) != 0) {
        return Unexpected{Error{systemError("cannot replace", file_)}};
    }
    // The rename itself is durable only once the directory is synced.
    FileDescriptor directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0) {
        return Unexpected{Error{systemError("cannot sync", directory_)}};
    }
    return {};
}

}  // namespace corvane::pushd
