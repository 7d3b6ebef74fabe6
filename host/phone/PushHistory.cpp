/*
 * Keeps a bounded list of push records, newest first, and flags the changed ones so that a caller
 * can collect them in batches. A push that reached the phone is filled in by steps that must come
 * in order: delivered adds its record, recordOutcome notes what the phone did, and statePublished
 * stamps the time a banner or lit lock screen went out. Expired, replaced and refused pushes are
 * added with their verdict already set.
 */
#include "phone/PushHistory.h"

#include <utility>

namespace corvane {

namespace {

PushRecord recordOf(const devicechannel::PushMessage& push) {
    PushRecord record;
    record.apnsId = push.apnsId;
    record.pushType = push.pushType;
    record.priority = std::to_string(push.priority);
    record.collapseId = push.collapseId;
    // Zero leaves the record's expiration at its default rather than writing "0".
    if (push.expiration != 0) {
        record.expiration = std::to_string(push.expiration);
    }
    record.payload = push.payload.object();
    record.payloadSize = static_cast<std::int64_t>(push.payload.text().size());
    record.facts.stored = push.stored;
    record.acceptedAtMs = push.acceptedAtMs;
    return record;
}

}  // namespace

PushRecord& PushHistory::add(PushRecord record) {
    record.id = nextId_++;
    record.changed = true;
    records_.push_front(std::move(record));
    // The oldest record goes even if its latest changes were never taken.
    if (records_.size() > kMaxRecords) {
        records_.pop_back();
    }
    return records_.front();
}

// Ids can repeat, so the search runs from the newest and passes over records that were not
// delivered. With two deliveries of one id, the newer already having its outcome, `withoutOutcome`
// finds the older; without it the newer is found. Null when none matches.
PushRecord* PushHistory::newest(const std::string& apnsId, bool withoutOutcome) {
    for (PushRecord& record : records_) {
        if (record.apnsId == apnsId && record.facts.verdict == PushdVerdict::delivered &&
            (!withoutOutcome || !record.outcomeKnown)) {
            return &record;
        }
    }
    return nullptr;
}

void PushHistory::delivered(const devicechannel::PushMessage& push, std::int64_t receivedAtMs) {
    PushRecord& record = add(recordOf(push));
    record.deviceAtMs = receivedAtMs;
}

void PushHistory::expired(const devicechannel::PushMessage& push) {
    // A delivered record of the same id stands; the expiry adds nothing beside it.
    if (newest(push.apnsId, false) != nullptr) {
        return;
    }
    PushRecord record = recordOf(push);
    record.facts.verdict = PushdVerdict::expired;
    add(std::move(record));
}

void PushHistory::replacedWhileAway(const devicechannel::PushMessage& push,
                                    const std::string& replacedBy) {
    if (newest(push.apnsId, false) != nullptr) {
        return;
    }
    PushRecord record = recordOf(push);
    record.facts.verdict = PushdVerdict::replaced;
    record.replacedBy = replacedBy;
    add(std::move(record));
}

void PushHistory::refused(const devicechannel::RefusedMessage& refusal) {
    PushRecord record;
    record.apnsId = refusal.apnsId;
    // What the provider API takes when a header is absent.
    record.pushType = refusal.pushType.empty() ? "alert" : refusal.pushType;
    record.priority = refusal.priority;
    record.collapseId = refusal.collapseId;
    record.expiration = refusal.expiration;
    record.payload = refusal.payload.object();
    record.payloadSize = refusal.payloadSize;
    record.facts.verdict = PushdVerdict::refused;
    record.status = refusal.status;
    record.reason = refusal.reason;
    record.refusals = refusal.coalesced;
    record.acceptedAtMs = refusal.refusedAtMs;
    add(std::move(record));
}

void PushHistory::recordOutcome(const RecordPushOutcome& outcome) {
    // Without a waiting record the outcome is dropped, but the replacement below is still noted.
    if (PushRecord* record = newest(outcome.apnsId, true)) {
        record->facts.outcome = outcome.outcome;
        record->outcomeKnown = true;
        // A lit lock screen is the banner's stand-in: its time is taken the same way.
        record->awaitingBanner =
            outcome.outcome == PushOutcome::banner || outcome.outcome == PushOutcome::lockScreen;
        record->changed = true;
    }
    // A provider may reuse an id; a push does not replace itself.
    if (outcome.replacedApnsId.empty() || outcome.replacedApnsId == outcome.apnsId) {
        return;
    }
    // The earlier push may well have its outcome already, so records with one must count here.
    if (PushRecord* earlier = newest(outcome.replacedApnsId, false)) {
        earlier->facts.replaced = true;
        earlier->replacedBy = outcome.apnsId;
        earlier->changed = true;
    }
}

void PushHistory::statePublished(std::int64_t atMs) {
    for (PushRecord& record : records_) {
        if (record.awaitingBanner) {
            // Cleared so that only the first publication counts: published at 1000 and again at
            // 1500, the time stays 1000.
            record.awaitingBanner = false;
            record.bannerAtMs = atMs;
            record.changed = true;
        }
    }
}

bool PushHistory::hasChanges() const {
    for (const PushRecord& record : records_) {
        if (record.changed) {
            return true;
        }
    }
    return false;
}

// Hands out copies, newest first, and clears their flags. Records beyond `most` keep theirs: of 5
// changed with `most` 3, the next call returns the other 2 if nothing else changes.
std::vector<PushRecord> PushHistory::takeChanges(std::size_t most) {
    std::vector<PushRecord> taken;
    for (PushRecord& record : records_) {
        if (taken.size() == most) {
            break;
        }
        if (record.changed) {
            record.changed = false;
            taken.push_back(record);
        }
    }
    return taken;
}

}  // namespace corvane
