#include "payload/PushCheck.h"

#include <nlohmann/json.hpp>

namespace corvane::payload {

namespace {

Unexpected<Error> pushRefusal(std::string message) {
    return Unexpected{Error{std::move(message)}};
}

// An alert with nothing to show: the platform presents no banner for it.
bool isEmptyAlert(const nlohmann::json& alert) {
    if (alert.is_string()) {
        return alert.get<std::string>().empty();
    }
    for (const char* shown :
         {"title", "subtitle", "body", "title-loc-key", "subtitle-loc-key", "loc-key"}) {
        const auto member = alert.find(shown);
        if (member != alert.end() && member->is_string() && !member->get<std::string>().empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace

Expected<Payload> checkPush(std::string_view text, std::string_view topic,
                            const PushHeaders& headers) {
    auto payload = checkPayload(text, topic);
    if (!payload) {
        return payload;
    }
    if (headers.pushType != "alert" && headers.pushType != "background") {
        return pushRefusal("the push type must be \"alert\" or \"background\"");
    }
    if (headers.priority != 1 && headers.priority != 5 && headers.priority != 10) {
        return pushRefusal("the priority must be 1, 5 or 10");
    }
    if (headers.collapseId.size() > kMaxCollapseIdBytes) {
        return pushRefusal("the collapse id is " + std::to_string(headers.collapseId.size()) +
                           " bytes; at most " + std::to_string(kMaxCollapseIdBytes) +
                           " are allowed");
    }
    const auto aps = nlohmann::json::parse(payload->json).at("aps");
    if (headers.pushType == "background") {
        if (headers.priority == 10) {
            return pushRefusal("a background push must have priority 5 or 1, not 10");
        }
        const auto available = aps.find("content-available");
        if (available == aps.end()) {
            return pushRefusal("a background push needs \"content-available\": 1 in \"aps\"");
        }
    }
    if (const auto alert = aps.find("alert"); alert != aps.end() && isEmptyAlert(*alert)) {
        return pushRefusal("the alert is empty: give it a title or a body");
    }
    return payload;
}

}  // namespace corvane::payload
