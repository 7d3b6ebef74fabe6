/*
 * Reads a message's JSON object and type, looks up string members, words the errors about bad ones
 * and writes messages as text. Input that does not parse comes back as an error value, not as an
 * exception.
 */
#include "devicechannel/MessageJson.h"

namespace corvane::devicechannel::json {

Expected<TypedObject, ProtocolError> readTypedObject(std::string_view text) {
    auto object = nlohmann::ordered_json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return Unexpected{ProtocolError{"BadMessage", "the message is not a JSON object"}};
    }
    const std::string* type = stringMember(object, "type");
    if (type == nullptr) {
        return Unexpected{ProtocolError{"BadMessage", "the message has no string \"type\""}};
    }
    // Copied while `object` still holds the string: `type` points into it, and the next line moves
    // it away.
    std::string typeText = *type;
    return TypedObject{std::move(object), std::move(typeText)};
}

const std::string* stringMember(const nlohmann::ordered_json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return nullptr;
    }
    return found->get_ptr<const std::string*>();
}

ProtocolError badMember(std::string reason, const char* name, const char* expected) {
    return {std::move(reason), std::string("\"") + name + "\" is missing or not " + expected};
}

ProtocolError unknownType() {
    return {"UnknownType", "the message's \"type\" is not one this side knows"};
}

std::string dump(const nlohmann::json& message) {
    // -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::devicechannel::json
