/*
 * Rewrites outside text for log lines; both public functions share one escaping loop and differ
 * only in the lowest byte they keep.
 */
#include "logtext/LogText.h"
#include "text/Hex.h"

namespace corvane::logtext {

namespace {

std::string escape(std::string_view text, std::size_t limit, unsigned char lowestKept) {
    if (text.empty()) {
        return "-";
    }
    // The limit counts input bytes, not output: a line feed uses up one byte of it but yields the
    // four characters \x0a, so the result can be longer than the limit.
    const auto shown = text.substr(0, limit);
    std::string line;
    line.reserve(shown.size());
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            line += "\\\\";
        } else if (byte >= lowestKept && byte < 0x7f) {
            line += c;
        } else {
            line += "\\x" + text::lowerHex(std::span(&byte, 1));
        }
    }
    if (text.size() > shown.size()) {
        line += "...(" + std::to_string(text.size() - shown.size()) + " more bytes)";
    }
    return line;
}

}  // namespace

std::string escaped(std::string_view text, std::size_t limit) {
    return escape(text, limit, 0x20);
}

std::string escapedField(std::string_view text, std::size_t limit) {
    return escape(text, limit, 0x21);
}

}  // namespace corvane::logtext
