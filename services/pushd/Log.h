#pragma once

#include <string>
#include <string_view>

namespace corvane::pushd {

// Writes one line, prefixed with "pushd: ", to standard error in a single write. Callers never
// pass provider tokens, keys or payloads. While a LogBatch is open on the thread, the line waits
// for the batch instead.
void logLine(std::string_view text);

// The lines logged on this thread while it lives go out together, in their order, in one write
// when it ends: a turn of the loop that answers a hundred pushes makes one system call for
// their lines instead of a hundred. Batches nest; the outermost one writes.
class LogBatch {
  public:
    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;
};

}  // namespace corvane::pushd
