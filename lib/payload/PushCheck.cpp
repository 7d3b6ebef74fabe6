#include "payload/PushCheck.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "payload/PushType.h"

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

// How each header's value may look on the wire.
struct HeaderForm {
    PushHeader header;
    std::string_view named;  // in a message: what it is and its name on the wire
    // A token (a name, a number, an id) is printable ASCII without spaces; any other value is
    // text, which only may not hold control characters.
    bool token;
};

constexpr HeaderForm kHeaderForms[] = {
    {PushHeader::topic, "the topic (apns-topic)", true},
    {PushHeader::pushType, "the push type (apns-push-type)", true},
    {PushHeader::priority, "the priority (apns-priority)", true},
    {PushHeader::expiration, "the expiration (apns-expiration)", true},
    {PushHeader::collapseId, "the collapse id (apns-collapse-id)", false},
    {PushHeader::apnsId, "the push's id (apns-id)", true},
};

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

bool isTokenByte(unsigned char byte) {
    return byte > 0x20 && byte < 0x7F;
}

// The 1-based position of the first byte of `value` for which `wrong` holds; 0 for none.
template <typename Predicate>
std::size_t firstBytePosition(std::string_view value, Predicate wrong) {
    for (std::size_t index = 0; index < value.size(); ++index) {
        if (wrong(static_cast<unsigned char>(value[index]))) {
            return index + 1;
        }
    }
    return 0;
}

}  // namespace

Expected<void> checkHeaderValue(PushHeader header, std::string_view value) {
    const auto form =
        std::find_if(std::begin(kHeaderForms), std::end(kHeaderForms),
                     [header](const HeaderForm& each) { return each.header == header; });
    const std::string named(form->named);
    // Control characters are named first: they are what could split the header in two.
    if (const auto control = firstBytePosition(value, isControl); control != 0) {
        return pushRefusal(named + " must not hold control characters such as a line break; byte " +
                           std::to_string(control) + " is one");
    }
    if (form->token) {
        const auto outside =
            firstBytePosition(value, [](unsigned char byte) { return !isTokenByte(byte); });
        if (outside != 0) {
            return pushRefusal(named + " must be printable ASCII without spaces; byte " +
                               std::to_string(outside) + " is not");
        }
    } else if (value.starts_with(' ') || value.ends_with(' ')) {
        return pushRefusal(named +
                           " must not begin or end with a space, which the request would drop");
    }
    return {};
}

Expected<Payload> checkPush(std::string_view text, std::string_view topic,
                            const PushHeaders& headers) {
    auto payload = checkPayload(text, topic);
    if (!payload) {
        return payload;
    }
    if (findPushType(headers.pushType, kComposerPushTypes) == nullptr) {
        return pushRefusal("the push type must be " + pushTypeNames(kComposerPushTypes, "\""));
    }
    if (headers.priority != 1 && headers.priority != 5 && headers.priority != 10) {
        return pushRefusal("the priority must be 1, 5 or 10");
    }
    if (headers.collapseId.size() > kMaxCollapseIdBytes) {
        return pushRefusal("the collapse id is " + std::to_string(headers.collapseId.size()) +
                           " bytes; at most " + std::to_string(kMaxCollapseIdBytes) +
                           " are allowed");
    }
    if (auto fit = checkHeaderValue(PushHeader::collapseId, headers.collapseId); !fit) {
        return Unexpected{fit.error()};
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
