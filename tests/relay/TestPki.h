#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::testing {

// A file of the test keys and certificates that CTest makes (scripts/local-pki).
inline std::filesystem::path testPkiFile(const std::string& name) {
    const char* folder = std::getenv("CORVANE_TEST_PKI_DIR");
    return std::filesystem::path(folder != nullptr ? folder : "test-pki") / name;
}

}  // namespace corvane::testing
