/*
 * Records what became of each push aimed at the phone and hands the changed records on in batches.
 * delivered, expired and refused start a record; for a delivered one, recordOutcome and then
 * statePublished add to it, in that order, since the banner time goes to records whose outcome is
 * already a banner. The list runs from newest to oldest, and both the lookup by apnsId and
 * takeChanges walk it that way.
 */
#include "phone/PushInspector.h"

#include <utility>

namespace corvane {

namespace {

InspectedPush recordOf(const IncomingPush& push) {
    InspectedPush record;
    record.apnsId = push.apnsId;
    record.pushType = push.pushType;
    record.priority = std::to_string(push.priority);
    record.collapseId = push.collapseId;
    if (push.expiration != 0) {
        record.expiration = std::to_string(push.expiration);
    }
    // A discarded value is what a failed parse leaves and has no JSON form, so null takes its
    // place.
    record.payload = push.payload.is_discarded() ? nlohmann::json() : push.payload;
    record.payloadSize = static_cast<std::int64_t>(
        record.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size());
    record.facts.stored = push.stored;
    record.acceptedAtMs = push.acceptedAtMs;
    return record;
}

}  // namespace

// New records pass through here to get the next id and the front place. Beyond kMaxRecords the
// oldest goes, whether its changes were taken or not. The reference lets delivered set the arrival
// time on the stored record.
InspectedPush& PushInspector::add(InspectedPush record) {
    record.id = nextId_++;
    record.changed = true;
    records_.push_front(std::move(record));
    if (records_.size() > kMaxRecords) {
        records_.pop_back();
    }
    return records_.front();
}

InspectedPush* PushInspector::newest(const std::string& apnsId, bool withoutOutcome) {
    for (InspectedPush& record : records_) {
        // Two deliveries may share an apnsId; if the newer has its outcome, a search with
        // withoutOutcome goes on to the older one.
        if (record.apnsId == apnsId && record.facts.verdict == PushdVerdict::delivered &&
            (!withoutOutcome || !record.outcomeKnown)) {
            return &record;
        }
    }
    return nullptr;
}

void PushInspector::delivered(const IncomingPush& push, std::int64_t receivedAtMs) {
    InspectedPush& record = add(recordOf(push));
    record.deviceAtMs = receivedAtMs;
}

void PushInspector::expired(const IncomingPush& push) {
    InspectedPush record = recordOf(push);
    record.facts.verdict = PushdVerdict::expired;
    add(std::move(record));
}

void PushInspector::refused(const RefusedPush& refusal) {
    InspectedPush record;
    record.apnsId = refusal.apnsId;
    // What the provider API takes when a header is absent.
    record.pushType = refusal.pushType.empty() ? "alert" : refusal.pushType;
    record.priority = refusal.priority;
    record.collapseId = refusal.collapseId;
    record.expiration = refusal.expiration;
    record.payload = refusal.payload.is_discarded() ? nlohmann::json() : refusal.payload;
    // Taken from the refusal rather than measured, as the payload may be null here.
    record.payloadSize = refusal.payloadSize;
    record.facts.verdict = PushdVerdict::refused;
    record.status = refusal.status;
    record.reason = refusal.reason;
    record.acceptedAtMs = refusal.refusedAtMs;
    add(std::move(record));
}

void PushInspector::recordOutcome(const RecordPushOutcome& outcome) {
    if (InspectedPush* record = newest(outcome.apnsId, true)) {
        record->facts.outcome = outcome.outcome;
        record->outcomeKnown = true;
        // Marks the record for the next statePublished; with an outcome such as passive or
        // foreground it gets no banner time.
        record->awaitingBanner = outcome.outcome == PushOutcome::banner;
        record->changed = true;
    }
    // A provider may reuse an id; a push does not replace itself.
    if (outcome.replacedApnsId.empty() || outcome.replacedApnsId == outcome.apnsId) {
        return;
    }
    if (InspectedPush* earlier = newest(outcome.replacedApnsId, false)) {
        earlier->facts.replaced = true;
        earlier->replacedBy = outcome.apnsId;
        earlier->changed = true;
    }
}

void PushInspector::statePublished(std::int64_t atMs) {
    for (InspectedPush& record : records_) {
        if (record.awaitingBanner) {
            // Cleared so that a later publication does not move the banner time.
            record.awaitingBanner = false;
            record.bannerAtMs = atMs;
            record.changed = true;
        }
    }
}

bool PushInspector::hasChanges() const {
    for (const InspectedPush& record : records_) {
        if (record.changed) {
            return true;
        }
    }
    return false;
}

std::vector<InspectedPush> PushInspector::takeChanges(std::size_t most) {
    std::vector<InspectedPush> taken;
    for (InspectedPush& record : records_) {
        if (taken.size() == most) {
            break;
        }
        if (record.changed) {
            // Cleared before the copy, so the copy too says it is unchanged.
            record.changed = false;
            taken.push_back(record);
        }
    }
    return taken;
}

}  // namespace corvane
