#include "phone/TextFieldLimit.h"

#include <nlohmann/json.hpp>

namespace corvane {

std::optional<std::string> textUpdateRefusal(const TextTyped& typed) {
    if (typed.text.size() <= kMaxTextFieldBytes) {
        return std::nullopt;
    }
    return "Not sent: a text field holds at most " + std::to_string(kMaxTextFieldBytes) +
           " bytes of text, and this one has " + std::to_string(typed.text.size()) + ".";
}

std::string textRefusedMessage(const std::string& nodeId, const std::string& reason,
                               const std::optional<std::string>& appText) {
    nlohmann::json message = {{"type", "refused"}, {"id", nodeId}, {"message", reason}};
    if (appText) {
        message["text"] = *appText;
    }
    // The id came from the page and may hold invalid UTF-8; replace rather than throw.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane
