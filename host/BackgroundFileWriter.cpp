#include "BackgroundFileWriter.h"

#include <cstdio>

#include "AtomicFile.h"
#include "logtext/LogText.h"

namespace corvane {

BackgroundFileWriter::BackgroundFileWriter(std::filesystem::path file) : file_(std::move(file)) {}

// The thread runs what was posted before it joins: the waiting text is written.
BackgroundFileWriter::~BackgroundFileWriter() = default;

void BackgroundFileWriter::write(std::string text) {
    {
        const std::lock_guard lock(mutex_);
        waiting_ = std::move(text);
        if (writeQueued_) {
            return;  // The queued write takes this text.
        }
        writeQueued_ = true;
    }
    thread_.post([this] { writeWaiting(); });
}

void BackgroundFileWriter::writeWaiting() {
    std::string text;
    {
        const std::lock_guard lock(mutex_);
        writeQueued_ = false;
        if (!waiting_) {
            return;
        }
        text = std::move(*waiting_);
        waiting_.reset();
    }
    if (!writeAtomically(file_, text)) {
        std::fprintf(stderr, "corvane: cannot save %s\n",
                     logtext::escaped(file_.string(), logtext::kShownPathBytes).c_str());
    }
}

}  // namespace corvane
