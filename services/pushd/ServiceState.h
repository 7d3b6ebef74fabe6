#pragma once

#include "pushd/DeliveryHub.h"
#include "pushd/DeviceRegistry.h"
#include "pushd/FailureRules.h"
#include "pushd/PushRecords.h"
#include "pushd/RegistrationLimits.h"
#include "pushd/TrustedKeys.h"

namespace corvane::pushd {

// What every connection of the push service shares. All of it is used from the one thread that
// runs the service's io_context, so none of it is locked.
struct ServiceState {
    TrustedKeys keys;
    DeviceRegistry devices;
    DeliveryHub hub;
    RegistrationLimits limits = RegistrationLimits();
    FailureRules rules = FailureRules();
    PushRecords records = PushRecords();
};

}  // namespace corvane::pushd
