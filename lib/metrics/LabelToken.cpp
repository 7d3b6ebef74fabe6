/*
 * Reduces outside text to a short alphanumeric label value or one of two fixed words.
 */
#include "metrics/LabelToken.h"

#include <algorithm>

namespace corvane::metrics {

std::string labelToken(std::string_view text) {
    if (text.empty()) {
        return "none";
    }
    const bool plain =
        text.size() <= kMaxLabelTokenBytes && std::all_of(text.begin(), text.end(), [](char c) {
            // Explicit ranges do not depend on the locale, and non-ASCII bytes fail them.
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    return plain ? std::string(text) : "other";
}

}  // namespace corvane::metrics
