#pragma once

#include <filesystem>
#include <string>

namespace corvane {

// Writes `text` to a temporary file beside `file`, flushes it to disk, then renames it over
// `file`, so that a crash or a power loss leaves either the old contents or the new ones.
// False when any step failed.
bool writeAtomically(const std::filesystem::path& file, const std::string& text);

}  // namespace corvane
