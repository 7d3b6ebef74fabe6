#pragma once

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace corvane::relayd::testing {

// The folder of test keys and certificates that CTest makes (scripts/local-pki).
inline std::filesystem::path testPki() {
    const char* dir = std::getenv("CORVANE_TEST_PKI_DIR");
    if (dir == nullptr) {
        ADD_FAILURE() << "CORVANE_TEST_PKI_DIR is not set; run the test through ctest";
        return {};
    }
    return dir;
}

}  // namespace corvane::relayd::testing
