#include "RecentPayloadsStore.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "logtext/LogText.h"

namespace corvane {

namespace {

// How long a change to the list may wait to be saved, as the badge waits: a burst of sends is
// one write to disk, not one each.
constexpr double kRecentSaveDelay = 0.25;

}  // namespace

RecentPayloadsStore::RecentPayloadsStore(std::filesystem::path file, DispatchQueue& mainQueue)
    : mainQueue_(mainQueue), writer_(std::move(file)) {
    std::ifstream input(writer_.file());
    if (!input) {
        return;  // None sent yet.
    }
    std::stringstream text;
    text << input.rdbuf();
    auto stored = RecentPayloads::fromJson(text.str());
    if (!stored) {
        std::fprintf(stderr, "corvane: %s is unreadable; the recent payloads start empty\n",
                     logtext::escaped(writer_.file().string(), logtext::kShownPathBytes).c_str());
        return;
    }
    recent_ = std::move(*stored);
}

RecentPayloadsStore::~RecentPayloadsStore() {
    if (unsaved_) {
        save();
    }
}

bool RecentPayloadsStore::add(const ComposerPush& push) {
    if (!recent_.add(push)) {
        return false;
    }
    unsaved_ = true;
    if (!saveScheduled_) {
        saveScheduled_ = true;
        mainQueue_.asyncAfter(mainQueue_.now() + kRecentSaveDelay,
                              [self = std::weak_ptr<RecentPayloadsStore*>(self_)] {
                                  if (const auto alive = self.lock()) {
                                      (*alive)->saveScheduled_ = false;
                                      (*alive)->save();
                                  }
                              });
    }
    return true;
}

void RecentPayloadsStore::save() {
    unsaved_ = false;
    writer_.write(recent_.toJson() + "\n");
}

}  // namespace corvane
