// The device channel's text messages in both directions: what any device may send pushd, and
// what a push service may send the phone.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devicechannel/DeviceMessages.h"
#include "devicechannel/ServiceMessages.h"

namespace {

// A message that reads must write out as text that reads as the same message again.
template <typename Parse>
void expectRoundTrip(std::string_view text, Parse parse) {
    const auto message = parse(text);
    if (!message) {
        if (message.error().reason.empty()) {
            __builtin_trap();
        }
        return;
    }
    const auto again = parse(corvane::devicechannel::toText(*message));
    if (!again || !(*again == *message)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    expectRoundTrip(text, corvane::devicechannel::parseDeviceMessage);
    expectRoundTrip(text, corvane::devicechannel::parseServiceMessage);
    return 0;
}
