#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "devicechannel/ServiceMessages.h"
#include "phone/PhoneEffect.h"
#include "phone/PushFate.h"
#include "phone/PushPresentation.h"

namespace corvane {

// What the inspector knows of one push aimed at the phone.
struct PushRecord {
    std::uint64_t id = 0;  // Grows with each record; the page orders and merges by it.
    std::string apnsId;
    std::string pushType;
    // As the provider sent it (a refused push's may be any text); empty when absent.
    std::string priority;
    std::string collapseId;
    std::string expiration;          // UNIX seconds as text; empty when none
    nlohmann::ordered_json payload;  // null when not known; members in the provider's order
    std::int64_t payloadSize = 0;
    PushFacts facts;
    bool outcomeKnown = false;
    int status = 200;
    std::string reason;
    std::int64_t refusals = 1;               // of a refusal: how many it stands for
    std::int64_t acceptedAtMs = 0;           // pushd's accept, or its refusal; 0 when not known
    std::optional<std::int64_t> deviceAtMs;  // Its arrival on the phone.
    std::optional<std::int64_t> bannerAtMs;  // When the state with its banner went to the page.
    std::string replacedBy;                  // The push that took its place.
    bool awaitingBanner = false;
    bool changed = true;  // Not yet sent to the pages as it is now.
};

// The newest pushes aimed at the phone and what became of each, for the page's inspector. It
// lives on the main queue with the phone; bounded, so a burst of thousands keeps the newest.
class PushHistory {
  public:
    static constexpr std::size_t kMaxRecords = 100;

    void delivered(const devicechannel::PushMessage& push, std::int64_t receivedAtMs);
    // pushd's news of pushes that never came: expired, or given way to a later one while the
    // phone was away. Ignored for a push the phone did receive (sent, then not acknowledged).
    void expired(const devicechannel::PushMessage& push);
    void replacedWhileAway(const devicechannel::PushMessage& push, const std::string& replacedBy);
    void refused(const devicechannel::RefusedMessage& refusal);
    // What the phone did with a delivered push.
    void recordOutcome(const RecordPushOutcome& outcome);
    // The phone's state went to the pages at `atMs`: banners waiting for it are on screen.
    void statePublished(std::int64_t atMs);

    bool hasChanges() const;
    // At most `most` changed records, newest first, now counted as sent.
    std::vector<PushRecord> takeChanges(std::size_t most);
    const std::deque<PushRecord>& records() const { return records_; }

  private:
    PushRecord& add(PushRecord record);
    PushRecord* newest(const std::string& apnsId, bool withoutOutcome);

    std::deque<PushRecord> records_;  // Newest first.
    std::uint64_t nextId_ = 1;
};

}  // namespace corvane
