#include "relayd/RelayAnswer.h"

#include <nlohmann/json.hpp>

namespace corvane::relayd {

namespace {

std::string compact(const nlohmann::json& object) {
    // Texts can come from the push service; replace bad UTF-8 rather than throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

RelayAnswer RelayAnswer::delivered(std::string apnsId) {
    RelayAnswer answer;
    answer.status = 200;
    answer.body = compact({{"apnsId", apnsId}});
    answer.apnsId = std::move(apnsId);
    return answer;
}

RelayAnswer RelayAnswer::refused(unsigned status, std::string_view reason) {
    RelayAnswer answer;
    answer.status = status;
    answer.body = compact({{"reason", reason}});
    answer.reason = std::string(reason);
    return answer;
}

}  // namespace corvane::relayd
