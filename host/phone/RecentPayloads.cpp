/*
 * Holds the recent pushes in memory and turns them into JSON text and back. What recentEntriesJson
 * writes for toJson, fromJson demands again member by member, so a change to a name or type
 * belongs in both. The array's order is the list's order, newest first, in both directions.
 */
#include "phone/RecentPayloads.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace corvane {

namespace {

using Json = nlohmann::json;

bool textMember(const Json& entry, const char* name, std::string& value) {
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_string()) {
        return false;
    }
    value = found->get<std::string>();
    return true;
}

}  // namespace

nlohmann::json recentEntriesJson(std::span<const ComposerPush> entries) {
    Json list = Json::array();
    for (const auto& push : entries) {
        // Empty texts are written too: fromJson refuses an entry that lacks a member.
        list.push_back({{"payload", push.payload},
                        {"pushType", push.pushType},
                        {"priority", push.priority},
                        {"collapseId", push.collapseId},
                        {"expiration", push.expiration}});
    }
    return list;
}

Expected<RecentPayloads> RecentPayloads::fromJson(std::string_view text) {
    const Unexpected<Error> unreadable{Error{"not a list of recent payloads"}};
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so is refused below.
    const Json stored = Json::parse(text, nullptr, false);
    if (!stored.is_object() || !stored.contains("recent") || !stored["recent"].is_array()) {
        return unreadable;
    }
    RecentPayloads recent;
    for (const Json& entry : stored["recent"]) {
        ComposerPush push;
        // One bad entry refuses the whole list; the good ones before it are not returned.
        if (!entry.is_object() || !textMember(entry, "payload", push.payload) ||
            !textMember(entry, "pushType", push.pushType) ||
            !textMember(entry, "collapseId", push.collapseId) ||
            !textMember(entry, "expiration", push.expiration) || !entry.contains("priority") ||
            !entry["priority"].is_number_integer()) {
            return unreadable;
        }
        push.priority = entry["priority"].get<int>();
        recent.entries_.push_back(std::move(push));
    }
    // A list written by hand may be longer than this one keeps.
    if (recent.entries_.size() > kMaxRecentPayloads) {
        // Cuts at the end, where the oldest are: of 23 entries the first 20 stay.
        recent.entries_.resize(kMaxRecentPayloads);
    }
    return recent;
}

bool RecentPayloads::add(const ComposerPush& push) {
    if (!entries_.empty() && entries_.front() == push) {
        return false;
    }
    // Taken out before it goes in again, so a repeat costs no other entry: a full list goes from
    // 20 to 19 and back to 20, while a new push makes 21 and the last one goes.
    std::erase(entries_, push);
    entries_.insert(entries_.begin(), push);
    if (entries_.size() > kMaxRecentPayloads) {
        entries_.resize(kMaxRecentPayloads);
    }
    return true;
}

// Bytes that are not valid UTF-8 become replacement characters; by default the library would throw
// on them.
std::string RecentPayloads::toJson() const {
    return Json{{"recent", recentEntriesJson(entries_)}}.dump(-1, ' ', false,
                                                              Json::error_handler_t::replace);
}

}  // namespace corvane
