/*
 * Chooses where the buckets live: either the in-process store is handed back as it came, or a
 * Redis store takes ownership of it.
 */
#include "relayd/LimitStoreFromConfig.h"

namespace corvane::relayd {

std::unique_ptr<LimitStore> makeLimitStore(const Config& config,
                                           std::unique_ptr<LimitStore> memoryStore,
                                           LimitsDegradedCallback onDegradedChange) {
    // With no address `onDegradedChange` is dropped uncalled.
    if (!config.limitsStore) {
        return memoryStore;
    }
    RedisLimitStoreSettings settings{.address = *config.limitsStore, .failMode = config.limitsFail};
    return std::make_unique<RedisLimitStore>(std::move(settings), std::move(memoryStore),
                                             std::move(onDegradedChange));
}

}  // namespace corvane::relayd
