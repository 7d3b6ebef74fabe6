#include "files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

namespace corvane::files {

namespace {

// What a file that is not a regular one is, for the refusal.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "of another kind";
}

// Closes the descriptor on every way out.
class OpenFile {
  public:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    int descriptor() const { return descriptor_; }

  private:
    int descriptor_;
};

}  // namespace

std::string sizeInWords(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = 1024 * kKiB;
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    if (bytes >= kKiB && bytes % kKiB == 0) {
        return std::to_string(bytes / kKiB) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

Expected<std::string> readRegularFile(const std::filesystem::path& file, std::size_t maxBytes) {
    // O_NONBLOCK lets a FIFO open without a writer (for a regular file it changes nothing), so
    // that it can be refused rather than waited on.
    const OpenFile opened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (opened.descriptor() < 0) {
        return Unexpected{Error{std::strerror(errno)}};
    }
    struct stat status {};
    if (::fstat(opened.descriptor(), &status) != 0) {
        return Unexpected{Error{std::strerror(errno)}};
    }
    if (!S_ISREG(status.st_mode)) {
        return Unexpected{Error{"not a regular file (" + kindOf(status.st_mode) + ")"}};
    }
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > maxBytes) {
        return Unexpected{Error{"larger than " + sizeInWords(maxBytes)}};
    }
    // A file that grows meanwhile is read up to the size it had.
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::read(opened.descriptor(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int failure = errno;
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return Unexpected{Error{std::strerror(failure)}};
        }
        if (got == 0) {
            break;  // shrunk meanwhile
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace corvane::files
