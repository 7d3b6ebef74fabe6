#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"
#include "phone/ComposerSend.h"

namespace corvane {

// The most pushes the recent list keeps.
inline constexpr std::size_t kMaxRecentPayloads = 20;

// The pushes the page sent to this phone, newest first, each once: the composer lists them so
// that one is sent again with one click.
class RecentPayloads {
  public:
    // The list as stored by toJson(); why not, when the text is not such a list.
    static Expected<RecentPayloads> fromJson(std::string_view text);

    // `push` goes to the top; the same push (payload and headers) further down is taken out,
    // and the oldest beyond kMaxRecentPayloads go. False when it was at the top already: the
    // list is as it was.
    bool add(const ComposerPush& push);

    const std::vector<ComposerPush>& entries() const { return entries_; }
    // {"recent": [{"payload", "pushType", "priority", "collapseId", "expiration"}, ...]}
    std::string toJson() const;

  private:
    std::vector<ComposerPush> entries_;
};

// The "recent" message to the pages (host/README.md, "Browser messages").
std::string recentPayloadsMessage(const RecentPayloads& recent);

}  // namespace corvane
