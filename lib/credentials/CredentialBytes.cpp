#include "credentials/CredentialBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane::credentials {

namespace {

// What a file that is not a regular one is, for the log line.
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

Expected<CredentialBytes> CredentialBytes::read(const std::filesystem::path& file) {
    // Checked on the descriptor that is then read, so that the file cannot be swapped for
    // another in between. O_NONBLOCK lets a FIFO open without a writer (for a regular file it
    // changes nothing), so that it can be refused rather than waited on.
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
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > kMaxBytes) {
        static_assert(kMaxBytes == 1024 * 1024, "the words below name the cap");
        return Unexpected{Error{"larger than 1 MiB"}};
    }
    // Sized once, so that no copy of the bytes is left behind by a growing buffer; a file that
    // grows meanwhile is read up to the size it had.
    CredentialBytes loaded(std::string(static_cast<std::size_t>(status.st_size), '\0'));
    std::size_t filled = 0;
    while (filled < loaded.bytes_.size()) {
        const auto got = ::read(opened.descriptor(), loaded.bytes_.data() + filled,
                                loaded.bytes_.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Unexpected{Error{std::strerror(errno)}};
        }
        if (got == 0) {
            break;  // shrunk meanwhile
        }
        filled += static_cast<std::size_t>(got);
    }
    OPENSSL_cleanse(loaded.bytes_.data() + filled, loaded.bytes_.size() - filled);
    loaded.bytes_.resize(filled);
    return loaded;
}

CredentialBytes::CredentialBytes(CredentialBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, {})) {}

CredentialBytes& CredentialBytes::operator=(CredentialBytes&& other) noexcept {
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
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

}  // namespace corvane::credentials
