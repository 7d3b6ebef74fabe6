#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// HTTP header fields as name and value, in the order they came; names compare without regard
// to ASCII case.
using HTTPHeaderFields = std::vector<std::pair<std::string, std::string>>;

bool sameHTTPHeaderFieldName(std::string_view left, std::string_view right);

// The value of the first field called `name`, or none.
std::optional<std::string> findHTTPHeaderField(const HTTPHeaderFields& fields,
                                               std::string_view name);

}  // namespace corvane
