#pragma once

#include <filesystem>
#include <string>

namespace corvane::test {

// The folder of test keys and certificates that CTest makes with scripts/local-pki and names in
// CORVANE_TEST_PKI_DIR. Throws when the variable is not set: a test run outside CTest must not
// quietly look for certificates somewhere else.
std::filesystem::path testPkiDir();

inline std::filesystem::path testPkiFile(const std::string& name) {
    return testPkiDir() / name;
}

// A fresh, empty folder under the test's temporary directory, its name unique in this run.
std::filesystem::path freshDirectory(const std::string& name);

}  // namespace corvane::test
