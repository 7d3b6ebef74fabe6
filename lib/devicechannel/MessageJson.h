#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "devicechannel/ProtocolError.h"
#include "expected/Expected.h"

// What both directions' parsers and builders share: reading a message's object and type,
// its members, and writing it out.
namespace corvane::devicechannel::json {

// A message as read: its members in the order they came, so that a push's payload keeps the
// provider's order.
struct TypedObject {
    nlohmann::ordered_json object;
    std::string type;
};

// The message's object and its "type"; BadMessage when the text is not a JSON object with a
// string "type".
Expected<TypedObject, ProtocolError> readTypedObject(std::string_view text);

// The member `name` when it is a string; null when it is missing or of another type.
const std::string* stringMember(const nlohmann::ordered_json& object, const char* name);

// `reason` for the member `name`, which is missing or not `expected` ("a string").
ProtocolError badMember(std::string reason, const char* name, const char* expected);
ProtocolError unknownType();

// The message's text. Text that is not UTF-8 goes out with replacement characters, so that
// building a message never throws.
std::string dump(const nlohmann::json& message);

}  // namespace corvane::devicechannel::json
