/*
 * Finds the folder of test certificates through the environment and makes empty working folders.
 */
#include "TestPki.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace corvane::test {

std::filesystem::path testPkiDir() {
    const char* dir = std::getenv("CORVANE_TEST_PKI_DIR");
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error("CORVANE_TEST_PKI_DIR is not set; run the test through ctest");
    }
    return dir;
}

std::filesystem::path freshDirectory(const std::string& name) {
    static std::atomic<int> counter{0};
    const auto dir =
        std::filesystem::path(::testing::TempDir()) /
        ("corvane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
    // The process id and counter keep running processes and repeated calls apart; a leftover from
    // an earlier process with the same id is removed first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace corvane::test
