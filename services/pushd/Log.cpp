#include "pushd/Log.h"

#include <cstdio>
#include <string>

namespace corvane::pushd {

namespace {

// One loop per thread: the lines of the batch open on it, and how deep the batches are.
thread_local std::string pendingLines;
thread_local int openBatches = 0;

void writeOut(const std::string& lines) {
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void logLine(std::string_view text) {
    if (openBatches > 0) {
        pendingLines += "pushd: ";
        pendingLines += text;
        pendingLines += '\n';
        return;
    }
    std::string line = "pushd: ";
    line += text;
    line += '\n';
    writeOut(line);
}

LogBatch::LogBatch() {
    ++openBatches;
}

LogBatch::~LogBatch() {
    if (--openBatches > 0 || pendingLines.empty()) {
        return;
    }
    writeOut(pendingLines);
    pendingLines.clear();
}

}  // namespace corvane::pushd
