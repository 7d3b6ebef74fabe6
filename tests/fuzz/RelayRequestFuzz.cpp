// The relay request's body, as any client may send it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "relayd/RelayRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto verdict = corvane::relayd::examineRelayRequest("POST", "/push/send", body);
    // A push that is forwarded carries a payload that is valid JSON with the alert in it.
    if (const auto* push = std::get_if<corvane::relayd::Push>(&verdict)) {
        const auto payload = nlohmann::json::parse(push->payload, nullptr, false);
        if (payload.is_discarded() || !payload.contains("aps")) {
            __builtin_trap();
        }
    }
    return 0;
}
