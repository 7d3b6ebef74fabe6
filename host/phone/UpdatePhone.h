#pragma once

#include <vector>

#include "phone/PhoneEffect.h"
#include "phone/PhoneEvent.h"
#include "phone/PhoneState.h"

namespace corvane {

struct PhoneUpdate {
    PhoneState state;
    std::vector<PhoneEffect> effects;
};

// The phone's rules: the state after `event`, and what the shell must do about it. Pure: no
// I/O, no clock, no queue.
PhoneUpdate updatePhone(PhoneState state, const PhoneEvent& event);

}  // namespace corvane
