#pragma once

#include <stdexcept>

#include "relayd/Config.h"

namespace corvane::relayd::testing {

// The configuration parseConfig answered, or none when it answered --help or an error.
inline const Config* configIn(const ConfigResult& result) {
    return result && *result ? &**result : nullptr;
}

// Its error, or none.
inline const ConfigError* errorIn(const ConfigResult& result) {
    return result ? nullptr : &result.error();
}

// The configuration of a command line that must be accepted (the test fails otherwise).
inline Config acceptedConfig(const ConfigResult& result) {
    if (const auto* config = configIn(result)) {
        return *config;
    }
    throw std::runtime_error("the command line was refused: " +
                             (result ? std::string("--help") : result.error().message));
}

}  // namespace corvane::relayd::testing
