#pragma once

#include <filesystem>
#include <memory>

#include "BackgroundFileWriter.h"
#include "phone/RecentPayloads.h"
#include "platform/DispatchQueue.h"

namespace corvane {

// The recent list kept in the phone's state folder (recent.json), written atomically. A change
// is saved a short while after it, through the main queue, so that a burst of sends is one
// write and not one each; the write itself runs on a thread of its own, and what is unsaved
// is saved when the store goes (corvane's stop). A file that cannot be read as such a list is
// logged and the list starts empty.
class RecentPayloadsStore {
  public:
    // Runs on `mainQueue`'s thread, whose asyncAfter times the saves.
    RecentPayloadsStore(std::filesystem::path file, DispatchQueue& mainQueue);
    // Saves what is unsaved and waits for the write.
    ~RecentPayloadsStore();
    RecentPayloadsStore(const RecentPayloadsStore&) = delete;
    RecentPayloadsStore& operator=(const RecentPayloadsStore&) = delete;

    const RecentPayloads& recent() const { return recent_; }
    // Adds `push` (RecentPayloads::add) and saves the list soon; false when the list stayed
    // as it was.
    bool add(const ComposerPush& push);

  private:
    void save();

    DispatchQueue& mainQueue_;
    RecentPayloads recent_;
    bool unsaved_ = false;
    bool saveScheduled_ = false;
    // Saves still queued when the store goes away find it gone.
    std::shared_ptr<RecentPayloadsStore*> self_ = std::make_shared<RecentPayloadsStore*>(this);
    // Last, so that its final write is done before the rest goes away.
    BackgroundFileWriter writer_;
};

}  // namespace corvane
