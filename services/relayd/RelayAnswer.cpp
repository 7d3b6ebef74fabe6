/*
 * Builds relayd's answers, with a small JSON body that matches the fields set beside it.
 */
#include "relayd/RelayAnswer.h"

#include <nlohmann/json.hpp>

#include "relayd/CompactJson.h"

namespace corvane::relayd {

RelayAnswer RelayAnswer::delivered(std::string apnsId) {
    RelayAnswer answer;
    answer.status = 200;
    // The body must be built first, since the next line moves the id away.
    answer.body = compactJson({{"apnsId", apnsId}});
    answer.apnsId = std::move(apnsId);
    return answer;
}

RelayAnswer RelayAnswer::refused(unsigned status, std::string_view reason) {
    RelayAnswer answer;
    answer.status = status;
    answer.body = compactJson({{"reason", reason}});
    answer.reason = std::string(reason);
    return answer;
}

}  // namespace corvane::relayd
