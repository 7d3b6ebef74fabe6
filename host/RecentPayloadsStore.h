#pragma once

#include <filesystem>

#include "phone/RecentPayloads.h"

namespace corvane {

// The recent list kept in the phone's state folder (recent.json), written atomically on every
// change. A file that cannot be read as such a list is logged and the list starts empty.
class RecentPayloadsStore {
  public:
    explicit RecentPayloadsStore(std::filesystem::path file);

    const RecentPayloads& recent() const { return recent_; }
    // Adds `push` (RecentPayloads::add) and saves the list.
    void add(const ComposerPush& push);

  private:
    std::filesystem::path file_;
    RecentPayloads recent_;
};

}  // namespace corvane
