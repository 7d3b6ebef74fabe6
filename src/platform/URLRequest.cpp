/*
 * Builds a request and keeps its header fields as a list searched by name.
 */
#include "platform/URLRequest.h"

#include <algorithm>

namespace corvane {

URLRequest::URLRequest(URL url, CachePolicy cachePolicy, TimeInterval timeoutInterval)
    : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

void URLRequest::addValue(std::string value, std::string_view field) {
    const auto existing = std::ranges::find_if(headerFields_, [field](const auto& entry) {
        return sameHTTPHeaderFieldName(entry.first, field);
    });
    // Overwriting only the value keeps the first spelling of the name: adding "accept" after
    // "Accept" leaves one field, still named "Accept".
    if (existing != headerFields_.end()) {
        existing->second = std::move(value);
        return;
    }
    headerFields_.emplace_back(std::string(field), std::move(value));
}

std::optional<std::string> URLRequest::value(std::string_view field) const {
    return findHTTPHeaderField(headerFields_, field);
}

}  // namespace corvane
