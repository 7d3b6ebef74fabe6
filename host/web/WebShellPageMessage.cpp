/*
 * Builds a copy of a page with a JSON text placed inside its message element.
 */
#include "web/WebShellPageMessage.h"

namespace corvane {

std::optional<std::string> pageWithMessage(std::string_view page, std::string_view message) {
    const std::size_t element = page.find(kPageMessageElement);
    if (element == std::string_view::npos) {
        return std::nullopt;
    }
    // The second find gives the offset of the closing tag within the element, so the message lands
    // just before that tag.
    const std::size_t content = element + kPageMessageElement.find("</script>");
    std::string filled;
    // Each escape turns one character into six, so a message full of them can outgrow the spare
    // eighth; the string then reallocates.
    filled.reserve(page.size() + message.size() + message.size() / 8);
    filled.append(page.substr(0, content));
    // In valid JSON these characters occur only inside strings, where the escape means the same.
    for (const char character : message) {
        switch (character) {
            case '<':
                filled.append("\\u003c");
                break;
            case '>':
                filled.append("\\u003e");
                break;
            case '&':
                filled.append("\\u0026");
                break;
            default:
                filled.push_back(character);
        }
    }
    filled.append(page.substr(content));
    return filled;
}

}  // namespace corvane
