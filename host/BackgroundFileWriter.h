#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "WorkerThread.h"

namespace corvane {

// Replaces one file's contents atomically (AtomicFile) on a thread of its own, so that the
// flush to disk holds up no caller. Texts handed over while a write is under way wait as one:
// only the newest is written next.
class BackgroundFileWriter {
  public:
    explicit BackgroundFileWriter(std::filesystem::path file);
    // Writes the text still waiting, then returns.
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // Callable from any thread.
    void write(std::string text);

  private:
    void writeWaiting();

    const std::filesystem::path file_;
    std::mutex mutex_;  // guards the two below, never the write itself
    std::optional<std::string> waiting_;
    bool writeQueued_ = false;
    // Last, so that it finishes (and joins) before the rest goes away.
    WorkerThread thread_;
};

}  // namespace corvane
