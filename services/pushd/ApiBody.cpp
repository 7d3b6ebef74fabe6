/*
 * Turns a request's body into a JSON object, stopping with a 400 at the first check that fails:
 * syntax, then type, then member names.
 */
#include "pushd/ApiBody.h"

#include <algorithm>

namespace corvane::pushd {

Expected<nlohmann::json, ApiResponse> jsonObjectBody(
    const ApiRequest& request, std::initializer_list<std::string_view> known) {
    if (request.body.empty()) {
        return nlohmann::json::object();
    }
    // With exceptions off, text that does not parse gives a discarded value.
    auto document = nlohmann::json::parse(request.body, nullptr, false);
    if (document.is_discarded()) {
        return Unexpected{apiError(400, "MalformedJson")};
    }
    if (!document.is_object()) {
        return Unexpected{apiError(400, "NotAnObject")};
    }
    for (const auto& [name, value] : document.items()) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            return Unexpected{apiError(400, "UnknownMember", name)};
        }
    }
    return document;
}

}  // namespace corvane::pushd
