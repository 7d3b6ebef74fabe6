#include "phone/PushHistoryMessage.h"

#include <nlohmann/json.hpp>

namespace corvane {

namespace {

// Ordered, so that the payload keeps its members' order on the way to the page.
nlohmann::ordered_json recordJson(const PushRecord& record) {
    const PushFate fate = fateOf(record.facts);
    nlohmann::ordered_json json = {{"id", record.id},
                                   {"apnsId", record.apnsId},
                                   {"pushType", record.pushType},
                                   {"priority", record.priority},
                                   {"payload", record.payload},
                                   {"payloadSize", record.payloadSize},
                                   {"fate", pushFateName(fate)},
                                   {"time", record.acceptedAtMs}};
    if (!record.collapseId.empty()) {
        json["collapseId"] = record.collapseId;
    }
    if (!record.expiration.empty()) {
        json["expiration"] = record.expiration;
    }
    // Behind a fate that is not the presentation itself, what the phone presented.
    if (record.outcomeKnown &&
        (fate == PushFate::storedThenDelivered || fate == PushFate::replaced)) {
        json["presented"] = pushOutcomeName(record.facts.outcome);
    }
    if (!record.replacedBy.empty()) {
        json["replacedBy"] = record.replacedBy;
    }
    if (record.facts.verdict == PushdVerdict::refused) {
        json["status"] = record.status;
        json["reason"] = record.reason;
        if (record.refusals > 1) {
            json["refusals"] = record.refusals;
        }
    }
    // Both clocks are this machine's, so the differences mean something; a pushd that does
    // not tell its accept time leaves them out.
    if (record.acceptedAtMs > 0 && record.deviceAtMs) {
        json["toDeviceMs"] = *record.deviceAtMs - record.acceptedAtMs;
    }
    if (record.acceptedAtMs > 0 && record.bannerAtMs) {
        json["toBannerMs"] = *record.bannerAtMs - record.acceptedAtMs;
    }
    return json;
}

}  // namespace

std::string pushHistoryMessage(const std::vector<PushRecord>& records, bool full) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PushRecord& record : records) {
        list.push_back(recordJson(record));
    }
    const nlohmann::ordered_json message = {
        {"type", "inspector"}, {"full", full}, {"records", list}};
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane
