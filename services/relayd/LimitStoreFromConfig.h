#pragma once

#include <memory>

#include "relayd/Config.h"
#include "relayd/LimitStore.h"
#include "relayd/RedisLimitStore.h"

namespace corvane::relayd {

// The store --limits-store names: `memoryStore` itself for "memory"; for a Redis address, a
// RedisLimitStore that falls back on `memoryStore` (or refuses, with --limits-fail closed) and
// reports each change of its state to `onDegradedChange`.
std::unique_ptr<LimitStore> makeLimitStore(const Config& config,
                                           std::unique_ptr<LimitStore> memoryStore,
                                           LimitsDegradedCallback onDegradedChange);

}  // namespace corvane::relayd
