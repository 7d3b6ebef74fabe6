#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected/Expected.h"
#include "phone/ComposerSend.h"

namespace corvane {

// The most pushes the recent list keeps.
inline constexpr std::size_t kMaxRecentPayloads = 20;

// The list's entries as both recent.json and the page's "recent" message hold them:
// [{"payload", "pushType", "priority", "collapseId", "expiration"}, ...].
nlohmann::json recentEntriesJson(std::span<const ComposerPush> entries);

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
    // {"recent": [entries as recentEntriesJson writes them]}
    std::string toJson() const;

  private:
    std::vector<ComposerPush> entries_;
};

}  // namespace corvane
