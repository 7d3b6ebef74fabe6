/*
 * Joins prefix, text and newline into one string, then writes and flushes it.
 */
#include "pushd/Log.h"

#include <cstdio>
#include <string>

namespace corvane::pushd {

void logLine(std::string_view text) {
    std::string line = "pushd: ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace corvane::pushd
