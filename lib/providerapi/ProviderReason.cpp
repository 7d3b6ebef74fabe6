#include "providerapi/ProviderReason.h"

#include <nlohmann/json.hpp>

namespace corvane::providerapi {

std::string providerReasonOf(const std::string& body) {
    const auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (answer.is_object()) {
        if (const auto reason = answer.find("reason");
            reason != answer.end() && reason->is_string()) {
            return reason->get<std::string>();
        }
    }
    return {};
}

}  // namespace corvane::providerapi
