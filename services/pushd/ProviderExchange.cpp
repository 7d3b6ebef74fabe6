/*
 * Renders an answer's JSON body; an empty reason means success and gives an empty body, not "{}".
 */
#include "pushd/ProviderExchange.h"

#include <nlohmann/json.hpp>

namespace corvane::pushd {

std::string ProviderResponse::body() const {
    if (reason.empty()) {
        return {};
    }
    nlohmann::json document = {{"reason", reason}};
    if (timestamp) {
        document["timestamp"] = *timestamp;
    }
    return document.dump();
}

}  // namespace corvane::pushd
