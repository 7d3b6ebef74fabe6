/*
 * Measures a typed text in bytes, not characters, and words the refusal: 4096 bytes pass, while
 * 1366 three-byte characters, 4098 bytes, do not.
 */
#include "phone/TextFieldLimit.h"

#include <string>

namespace corvane {

std::optional<std::string> textUpdateRefusal(const TextTyped& typed) {
    if (typed.text.size() <= kMaxTextFieldBytes) {
        return std::nullopt;
    }
    return "Not sent: a text field holds at most " + std::to_string(kMaxTextFieldBytes) +
           " bytes of text, and this one has " + std::to_string(typed.text.size()) + ".";
}

}  // namespace corvane
