#pragma once

#include <string_view>

namespace corvane::pushd {

// Writes one line, prefixed with "pushd: ", to standard error in a single write. Callers never
// pass provider tokens, keys or payloads.
void logLine(std::string_view text);

}  // namespace corvane::pushd
