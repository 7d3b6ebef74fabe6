/*
 * Looks up header fields by name with a linear scan that ignores ASCII case, independent of
 * locale.
 */
#include "platform/HTTPHeaderFields.h"

#include <algorithm>

namespace corvane {

namespace {

char asciiLowercase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool sameHTTPHeaderFieldName(std::string_view left, std::string_view right) {
    // Names of different lengths are unequal; "ETag" matches "etag".
    return std::ranges::equal(
        left, right, [](char l, char r) { return asciiLowercase(l) == asciiLowercase(r); });
}

std::optional<std::string> findHTTPHeaderField(const HTTPHeaderFields& fields,
                                               std::string_view name) {
    // With duplicate names the earliest field wins, and the caller gets a copy of its value.
    const auto found = std::ranges::find_if(
        fields, [name](const auto& field) { return sameHTTPHeaderFieldName(field.first, name); });
    if (found == fields.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace corvane
