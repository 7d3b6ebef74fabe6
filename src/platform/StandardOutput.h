#pragma once

#include <string_view>

namespace corvane {

// Writes `text` and one line feed to standard output in a single write, so that lines from
// different threads never interleave.
void writeStandardOutputLine(std::string_view text);

}  // namespace corvane
