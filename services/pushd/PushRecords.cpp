/*
 * Keeps the latest push records in a ring of at most `capacity_` entries, answers filtered
 * searches over them and renders a record as JSON. Adding a record numbers it, stores it, then
 * wakes the matching waiters, once each, and after them tells the listeners; a later change of a
 * stored push's fate reaches the listeners only. These callbacks run inside the call that caused
 * them and may call back in, so the ring and the waiter map are settled first and callbacks get
 * copies.
 */
#include "pushd/PushRecords.h"

#include <algorithm>

namespace corvane::pushd {

std::string_view fateName(PushFate fate) {
    switch (fate) {
        case PushFate::delivered:
            return "delivered";
        case PushFate::stored:
            return "stored";
        case PushFate::replaced:
            return "replaced";
        case PushFate::expired:
            return "expired";
        case PushFate::refused:
            return "refused";
        case PushFate::refusedByRule:
            return "refusedByRule";
    }
    // Reached only by a value outside the cases above; with no `default`, compilers can warn when
    // a new enumerator is left out.
    return "refused";
}

nlohmann::ordered_json recordJson(const PushRecord& record) {
    nlohmann::ordered_json json = {{"id", record.id},
                                   {"receivedAt", record.receivedAtMs},
                                   {"answeredAt", record.answeredAtMs},
                                   {"apnsId", record.apnsId},
                                   {"deviceToken", record.deviceToken},
                                   {"topic", record.topic},
                                   {"pushType", record.pushType},
                                   {"status", record.status}};
    // `reason` is left out when empty, and `rule` unless a rule refused the push, so readers must
    // expect both to be absent.
    if (!record.reason.empty()) {
        json["reason"] = record.reason;
    }
    json["fate"] = fateName(record.fate);
    if (record.fate == PushFate::refusedByRule) {
        json["rule"] = record.rule;
    }
    auto headers = nlohmann::ordered_json::object();
    for (const auto& [name, value] : record.headers) {
        // A repeated header (refused as DuplicateHeaders) shows all its values.
        if (!headers.contains(name)) {
            headers[name] = value;
        } else if (headers[name].is_array()) {
            headers[name].push_back(value);
        } else {
            // Values "a", "b", "c" under one name become "a", then ["a","b"], then ["a","b","c"];
            // a name seen once stays a plain value.
            headers[name] = nlohmann::ordered_json::array({headers[name], value});
        }
    }
    json["headers"] = std::move(headers);
    // With exceptions off, a malformed payload comes back as discarded instead of throwing. The
    // presence of `payloadText` tells it from a payload that is the valid JSON `null`.
    auto payload = nlohmann::ordered_json::parse(record.payload, nullptr, false);
    if (payload.is_discarded()) {
        json["payload"] = nullptr;
        json["payloadText"] = record.payload;
    } else {
        json["payload"] = std::move(payload);
    }
    return json;
}

// An unset field matches everything. `since` and `until` are inclusive, `after` is exclusive: 7
// matches from id 8 on. `limit` plays no part here; `find` applies it.
bool PushFilter::matches(const PushRecord& record) const {
    return (!deviceToken || record.deviceToken == *deviceToken) &&
           (!topic || record.topic == *topic) && (!apnsId || record.apnsId == *apnsId) &&
           (!pushType || record.pushType == *pushType) && (!status || record.status == *status) &&
           (!since || record.receivedAtMs >= *since) && (!until || record.receivedAtMs <= *until) &&
           (!after || record.id > *after);
}

std::uint64_t PushRecords::add(PushRecord record) {
    record.id = nextId_++;
    const auto id = record.id;
    // With nobody waiting or listening (a backend's load) the record moves in whole; otherwise
    // a copy is told, since what a waiter or listener does may add records and drop this one.
    const bool told = !waiters_.empty() || !listeners_.empty();
    std::optional<PushRecord> copy;
    if (told) {
        copy = record;
    }
    // At capacity 3, ids 1 to 3 fill the slots; id 4 then overwrites slot 0 and `oldest_` becomes
    // 1. Capacity 0 stores nothing, yet waiters and listeners are still told.
    if (records_.size() < capacity_) {
        if (records_.size() == records_.capacity()) {
            // Grown by doubling up to the capacity, and no further.
            records_.reserve(std::min(capacity_, std::max<std::size_t>(64, 2 * records_.size())));
        }
        records_.push_back(std::move(record));
    } else if (capacity_ > 0) {
        records_[oldest_] = std::move(record);
        oldest_ = (oldest_ + 1) % records_.size();
    }
    if (!told) {
        return id;
    }
    std::vector<Wake> woken;
    for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
        auto filter = waiter->second.filter;
        // `after` does not hold back a wake: a waiter with `after` 50 is woken by record 10 if the
        // rest matches.
        filter.after.reset();
        if (filter.matches(*copy)) {
            woken.push_back(std::move(waiter->second.wake));
            waiter = waiters_.erase(waiter);
        } else {
            ++waiter;
        }
    }
    // After the bookkeeping: a waiter's answer may add or cancel others.
    for (const auto& wake : woken) {
        // These wakes have already left `waiters_`, so cancelling one from an earlier wake of this
        // round no longer stops it.
        wake({*copy});
    }
    tell(Event::added, *copy);
    return id;
}

// Changes at most one record, and only while its fate is still `stored`; if the ring has dropped
// it, nothing happens and nobody is told.
void PushRecords::updateStoredFate(std::string_view deviceToken, std::string_view apnsId,
                                   PushFate fate) {
    for (auto age = records_.size(); age-- > 0;) {
        auto& record = at(age);
        if (record.fate == PushFate::stored && record.apnsId == apnsId &&
            record.deviceToken == deviceToken) {
            record.fate = fate;
            // A copy is told: a listener that adds a record may move this one.
            tell(Event::updated, PushRecord(record));
            // `record` and `age` may be stale once listeners have run, so the scan must not go on.
            return;
        }
    }
}

std::vector<PushRecord> PushRecords::find(const PushFilter& filter) const {
    std::vector<PushRecord> matching;
    for (std::size_t age = 0; age < records_.size(); ++age) {
        if (const auto& record = at(age); filter.matches(record)) {
            matching.push_back(record);
        }
    }
    if (filter.limit && matching.size() > *filter.limit) {
        const auto excess = static_cast<std::ptrdiff_t>(matching.size() - *filter.limit);
        // Of 5 matches with limit 2, `after` keeps the first two, so a caller can page on from the
        // last id it got; otherwise the last two stay.
        if (filter.after) {
            matching.erase(matching.end() - excess, matching.end());
        } else {
            matching.erase(matching.begin(), matching.begin() + excess);
        }
    }
    return matching;
}

// Records already held are not looked at: only a later `add` wakes the waiter.
PushRecords::WaiterId PushRecords::wait(PushFilter filter, Wake wake) {
    const auto id = nextWaiter_++;
    waiters_.emplace(id, Waiter{std::move(filter), std::move(wake)});
    return id;
}

PushRecords::ListenerId PushRecords::listen(Listener listener) {
    const auto id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void PushRecords::tell(Event event, const PushRecord& record) {
    if (listeners_.empty()) {
        return;
    }
    // Serialized once and shared by all listeners.
    const std::string text = recordJson(record).dump();
    // The ids first: a listener whose stream closes stops listening while it is told.
    std::vector<ListenerId> ids;
    ids.reserve(listeners_.size());
    for (const auto& entry : listeners_) {
        ids.push_back(entry.first);
    }
    for (const auto id : ids) {
        // Looked up again because an earlier listener may have removed this one; one added
        // meanwhile is not in `ids` and misses this event.
        if (const auto found = listeners_.find(id); found != listeners_.end()) {
            // A copy: the listener may remove itself while it runs.
            const auto listener = found->second;
            listener(event, record, text);
        }
    }
}

}  // namespace corvane::pushd
