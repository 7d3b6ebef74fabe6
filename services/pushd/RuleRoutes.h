#pragma once

#include "pushd/ApiRouter.h"
#include "pushd/ServiceState.h"

namespace corvane::pushd {

// /v1/rules: the failure rules in force, listed, added and removed while pushd runs.
void addRuleRoutes(ApiRouter& router, ServiceState& state);

}  // namespace corvane::pushd
