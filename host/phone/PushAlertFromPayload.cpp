/*
 * Reads the alert out of a push's payload by looking up one member at a time, with a missing or
 * wrongly typed one becoming null or an empty text instead of an exception.
 */
#include "phone/PushAlertFromPayload.h"

#include <string>

namespace corvane {

namespace {

const nlohmann::json* objectMember(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found != object.end() ? &*found : nullptr;
}

std::string textMember(const nlohmann::json& object, const char* name) {
    const nlohmann::json* member = objectMember(object, name);
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace

PushAlert pushAlertFrom(const nlohmann::json& payload) {
    const nlohmann::json* aps = objectMember(payload, "aps");
    const nlohmann::json* alert = aps != nullptr ? objectMember(*aps, "alert") : nullptr;
    if (alert == nullptr) {
        return {};
    }
    if (alert->is_string()) {
        PushAlert bodyOnly;
        bodyOnly.body = alert->get<std::string>();
        return bodyOnly;
    }
    // Each text is read on its own, so a numeric title leaves only the title empty. An alert that
    // is a number or an array gives three empty texts.
    return {.title = textMember(*alert, "title"),
            .subtitle = textMember(*alert, "subtitle"),
            .body = textMember(*alert, "body")};
}

}  // namespace corvane
