#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "expected/Expected.h"
#include "pushd/ApiExchange.h"

namespace corvane::pushd {

// The request's body as a JSON object with no member but `known`; an empty body is an empty
// object. Otherwise the 400 answer, naming the member to blame when there is one.
Expected<nlohmann::json, ApiResponse> jsonObjectBody(const ApiRequest& request,
                                                     std::initializer_list<std::string_view> known);

}  // namespace corvane::pushd
