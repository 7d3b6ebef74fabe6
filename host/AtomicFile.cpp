/*
 * Replaces a file's contents in one step by writing a temporary file, flushing it and renaming it
 * over the target.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace corvane {

// The folder is flushed last, since only then does the rename itself survive a power loss.
bool writeAtomically(const std::filesystem::path& file, const std::string& text) {
    // It lies in the same folder because rename cannot cross file systems.
    const std::filesystem::path temporary = file.string() + ".tmp";
    const int descriptor =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    std::size_t written = 0;
    // write may take only part of the text, so the loop goes on from where it stopped.
    while (written < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0) {
            ::close(descriptor);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    // The data must be on disk before the rename, or a power loss could leave the new name on
    // incomplete contents.
    if (!synced || std::rename(temporary.c_str(), file.c_str()) != 0) {
        return false;
    }
    // A bare file name has no parent path, and its folder is the current one.
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    const bool folderSynced = ::fsync(directory) == 0;
    ::close(directory);
    return folderSynced;
}

}  // namespace corvane
