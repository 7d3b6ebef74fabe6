#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Foundation.h"

namespace corvane {

// A JSON value as the platform's writer takes it; objects keep their members in the order
// they were inserted.
using JSONObject = nlohmann::ordered_json;

// The platform's JSON writer. It lives in this header so that only the targets that link
// nlohmann_json (the ones that write JSON) compile it.
class JSONSerialization {
  public:
    enum class WritingOptions : unsigned { none = 0 };

    // Compact UTF-8 JSON text (no whitespace between tokens) of an object or array. Gives none,
    // and sets *error when `error` is given, for any other top-level value or for a text that
    // is not valid UTF-8.
    static std::optional<Data> data(const JSONObject& object,
                                    WritingOptions options = WritingOptions::none,
                                    std::optional<NSError>* error = nullptr);
};

inline std::optional<Data> JSONSerialization::data(const JSONObject& object, WritingOptions,
                                                   std::optional<NSError>* error) {
    const auto fail = [error](std::string description) -> std::optional<Data> {
        constexpr long propertyListWriteInvalidError = 3851;
        if (error != nullptr) {
            *error = NSError{.domain = "NSCocoaErrorDomain",
                             .code = propertyListWriteInvalidError,
                             .localizedDescription = std::move(description)};
        }
        return std::nullopt;
    };
    if (!object.is_object() && !object.is_array()) {
        return fail("The top-level JSON value must be an object or an array.");
    }
    try {
        const std::string text = object.dump(-1, ' ', false, JSONObject::error_handler_t::strict);
        return Data(text.begin(), text.end());
    } catch (const JSONObject::exception&) {
        // The strict writer throws only for a text that is not valid UTF-8.
        return fail("A text in the JSON value is not valid UTF-8.");
    }
}

}  // namespace corvane
