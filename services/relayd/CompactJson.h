#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace corvane::relayd {

// A JSON value as one line: an answer's body or a log line. Its texts may come from a client or
// the push service, so bad UTF-8 is replaced rather than thrown on.
template <typename Json>
std::string compactJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// For a value written in place: `compactJson({{"reason", "NotFound"}})`.
inline std::string compactJson(const nlohmann::json& value) {
    return compactJson<nlohmann::json>(value);
}

}  // namespace corvane::relayd
