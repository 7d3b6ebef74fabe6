#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "expected/Expected.h"

namespace corvane::files {

// The bytes of `file`, read whole after checking, on the descriptor that is then read, that it
// is a regular file of at most `maxBytes`: a FIFO or a device would hold the reader until
// someone wrote to it, and a huge file would be read into memory. The error says why in words
// ("not a regular file (a FIFO)", "larger than 4 MiB", the system's words), never what the file
// holds. The string is sized once, so that no copy of the bytes is left behind by a growing
// buffer, and bytes read before a failure are wiped: the file may be a secret.
Expected<std::string> readRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

// A cap in words: "1 MiB", "64 KiB", "100 bytes".
std::string sizeInWords(std::size_t bytes);

}  // namespace corvane::files
