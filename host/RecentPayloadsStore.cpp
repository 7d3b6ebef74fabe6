/*
 * Mirrors an in-memory list of pushes to a file: the constructor loads it once, and each add
 * rewrites the whole list.
 */
#include "RecentPayloadsStore.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "AtomicFile.h"
#include "logtext/LogText.h"

namespace corvane {

RecentPayloadsStore::RecentPayloadsStore(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream input(file_);
    if (!input) {
        return;  // None sent yet.
    }
    std::stringstream text;
    text << input.rdbuf();
    auto stored = RecentPayloads::fromJson(text.str());
    if (!stored) {
        std::fprintf(stderr, "corvane: %s is unreadable; the recent payloads start empty\n",
                     logtext::escaped(file_.string(), logtext::kShownPathBytes).c_str());
        return;
    }
    recent_ = std::move(*stored);
}

// The list in memory changes first and stays changed when the write fails, which is only logged;
// the next add writes the full list again.
void RecentPayloadsStore::add(const ComposerPush& push) {
    recent_.add(push);
    if (!writeAtomically(file_, recent_.toJson() + "\n")) {
        std::fprintf(stderr, "corvane: cannot save %s\n",
                     logtext::escaped(file_.string(), logtext::kShownPathBytes).c_str());
    }
}

}  // namespace corvane
