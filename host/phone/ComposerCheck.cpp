/*
 * Judges a payload typed in the page without sending it. Text that is not a JSON object of type
 * "check" gets no answer. Otherwise the payload and its headers, with defaults filled in, go to
 * payload::checkPush, and one helper turns the result, or an earlier problem, into the reply.
 */
#include "phone/ComposerCheck.h"

#include <nlohmann/json.hpp>

#include "payload/PushCheck.h"

namespace corvane {

namespace {

using Json = nlohmann::json;

std::string answer(const Json& id, const Expected<payload::Payload>& checked) {
    Json message{{"type", "checked"}, {"id", id}, {"ok", bool(checked)}};
    if (checked) {
        message["bytes"] = checked->json.size();
    } else {
        message["problem"] = checked.error().message;
    }
    return message.dump();
}

std::string stringOr(const Json& message, const char* name, std::string fallback) {
    const auto member = message.find(name);
    return member != message.end() && member->is_string() ? member->get<std::string>()
                                                          : std::move(fallback);
}

}  // namespace

std::optional<std::string> composerCheckAnswer(std::string_view text, std::string_view topic) {
    const Json message = Json::parse(text, nullptr, false);
    // Broken JSON parses to a discarded value, which is not an object. The Json default lets a
    // missing or non-text "type" compare unequal instead of throwing.
    if (!message.is_object() || message.value("type", Json()) != "check") {
        return std::nullopt;
    }
    // Only a number goes back: the page numbers its checks.
    const auto idMember = message.find("id");
    const Json id = idMember != message.end() && idMember->is_number() ? *idMember : Json();
    const auto payloadText = message.find("payload");
    if (payloadText == message.end() || !payloadText->is_string()) {
        return answer(id, Unexpected{Error{"a \"check\" message needs \"payload\" as text"}});
    }
    const auto priority = message.find("priority");
    // Only a JSON integer counts as a priority: 5 is kept, while "5" or 5.0 becomes 10.
    const payload::PushHeaders headers{
        .pushType = stringOr(message, "pushType", "alert"),
        .priority =
            priority != message.end() && priority->is_number_integer() ? priority->get<int>() : 10,
        .collapseId = stringOr(message, "collapseId", ""),
    };
    return answer(id, payload::checkPush(payloadText->get<std::string>(), topic, headers));
}

}  // namespace corvane
