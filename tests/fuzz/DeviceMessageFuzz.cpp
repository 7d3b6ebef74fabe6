// The device channel's text messages, as any client may send them.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "pushd/DeviceMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const corvane::pushd::DeviceMessage message = corvane::pushd::parseDeviceMessage(text);
    // A topic the parser accepts is echoed in the answer, which must still be valid JSON.
    if (const auto* registration = std::get_if<corvane::pushd::RegisterMessage>(&message)) {
        const auto answer = corvane::pushd::registeredMessage(registration->topic, "00");
        if (nlohmann::json::parse(answer, nullptr, false).is_discarded()) {
            __builtin_trap();
        }
    }
    return 0;
}
