#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane {

// A localized text of a push (`loc-key` with `loc-args`, and the title's and subtitle's
// forms). The app ships no strings table, so the key is its own format: each `%@` takes the
// next argument, `%N$@` the Nth, and `%%` is a percent sign. A placeholder whose argument is
// missing or not a text stays as it is, and so does the rest of the format.
std::string localizedText(std::string_view format, const nlohmann::ordered_json& arguments);

}  // namespace corvane
