/*
 * Points the standard output descriptor at an unlinked temporary file and reads that file back
 * while output still goes there. Stdio's buffer is flushed before each switch of the descriptor
 * and each read, so text printed before the capture goes to the old output and text printed during
 * it goes to the file.
 */
#include "StandardOutputCapture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace corvane::testing {

StandardOutputCapture::StandardOutputCapture() {
    std::fflush(stdout);
    char path[] = "/tmp/corvane-stdout-XXXXXX";
    captureDescriptor_ = ::mkstemp(path);
    if (captureDescriptor_ < 0) {
        throw std::runtime_error("cannot make a file to capture standard output");
    }
    ::unlink(path);
    savedDescriptor_ = ::dup(STDOUT_FILENO);
    ::dup2(captureDescriptor_, STDOUT_FILENO);
}

StandardOutputCapture::~StandardOutputCapture() {
    std::fflush(stdout);
    ::dup2(savedDescriptor_, STDOUT_FILENO);
    ::close(savedDescriptor_);
    ::close(captureDescriptor_);
}

std::string StandardOutputCapture::text() const {
    std::fflush(stdout);
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so reading leaves alone the file position that the
        // duplicated standard output descriptor shares and writes at.
        const ssize_t count = ::pread(captureDescriptor_, buffer, sizeof buffer, offset);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    return text;
}

std::vector<std::string> StandardOutputCapture::lines() const {
    std::vector<std::string> lines;
    const std::string all = text();
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives "a" alone.
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(all.substr(start));
            break;
        }
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace corvane::testing
