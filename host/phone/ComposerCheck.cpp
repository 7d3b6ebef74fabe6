#include "phone/ComposerCheck.h"

#include "payload/PushCheck.h"

namespace corvane {

CheckedMessage composerCheckAnswer(const CheckMessage& check, std::string_view topic) {
    auto checked = payload::checkPush(
        check.payload, topic,
        {.pushType = check.pushType, .priority = check.priority, .collapseId = check.collapseId});
    if (!checked) {
        return {.id = check.id, .payloadBytes = Unexpected{checked.error()}};
    }
    return {.id = check.id, .payloadBytes = checked->json.size()};
}

CheckedMessage composerCheckAnswer(const PageMessageError& error) {
    return {.id = error.id, .payloadBytes = Unexpected{Error{error.reason}}};
}

}  // namespace corvane
