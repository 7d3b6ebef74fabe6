/*
 * Checks that the recent payloads survive on disk, using a real file in a temporary folder made
 * for each test. What one store adds, another store opened on the same path must read back, newest
 * first. A file that can't be read gives an empty list and a line on stderr, and the next add
 * replaces it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "RecentPayloadsStore.h"

namespace corvane {
namespace {

class RecentPayloadsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "recent-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so it needs a writable buffer, and folder_ can be
        // set only after it.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        file_ = folder_ / "recent.json";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void write(const std::string& text) { std::ofstream(file_) << text; }

    std::filesystem::path folder_;
    std::filesystem::path file_;
};

const ComposerPush kFirst{.payload = R"({"aps":{"alert":"1"}})"};
const ComposerPush kSecond{.payload = R"({"aps":{"alert":"2"}})", .collapseId = "c"};

TEST_F(RecentPayloadsStoreTest, OutlivesTheProcessNewestFirst) {
    {
        RecentPayloadsStore store(file_);
        EXPECT_TRUE(store.recent().entries().empty());
        store.add(kFirst);
        store.add(kSecond);
    }
    RecentPayloadsStore reopened(file_);
    EXPECT_EQ(reopened.recent().entries(), (std::vector<ComposerPush>{kSecond, kFirst}));
    EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));
}

TEST_F(RecentPayloadsStoreTest, AnUnreadableFileStartsEmptySaysSoAndIsReplaced) {
    // This is valid JSON whose payload is a number, so it is refused for its content and not its
    // syntax.
    write(R"({"recent":[{"payload":5}]})");
    ::testing::internal::CaptureStderr();
    RecentPayloadsStore store(file_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store.recent().entries().empty());
    EXPECT_NE(log.find("recent.json is unreadable; the recent payloads start empty"),
              std::string::npos)
        << log;
    store.add(kFirst);
    // The first store is still open here, so add itself must have written the file.
    EXPECT_EQ(RecentPayloadsStore(file_).recent().entries(), std::vector<ComposerPush>{kFirst});
}

}  // namespace
}  // namespace corvane
