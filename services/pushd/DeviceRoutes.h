#pragma once

#include "pushd/ApiRouter.h"
#include "pushd/ServiceState.h"

namespace corvane::pushd {

// /v1/devices: virtual devices made, every token listed, apps removed and tokens expired.
void addDeviceRoutes(ApiRouter& router, ServiceState& state);

// A token as the testing API shows it.
nlohmann::ordered_json deviceJson(const TokenRecord& record);

}  // namespace corvane::pushd
