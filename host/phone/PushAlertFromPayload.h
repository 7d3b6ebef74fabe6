#pragma once

#include <nlohmann/json.hpp>

#include "phone/PhoneState.h"

namespace corvane {

// The alert a push's payload asks the phone to show: `aps.alert` as one text (the body) or as
// an object with title, subtitle and body. Empty when there is none (a background push) or
// when the payload is not shaped that way.
PushAlert pushAlertFrom(const nlohmann::json& payload);

}  // namespace corvane
