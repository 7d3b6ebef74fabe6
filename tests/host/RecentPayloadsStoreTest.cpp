/*
 * Checks that the recent payloads survive in their file, when they are written there and how a bad
 * file is taken. Every test has a folder of its own and a queue whose clock it moves by hand.
 * Advancing that clock lets a delayed save begin, but the write runs on another thread, so the
 * tests poll the file for it. Destroying a store saves what is still pending, and therefore a
 * store can be reopened right after its block ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ManualDispatchQueue.h"
#include "RecentPayloadsStore.h"

namespace corvane {
namespace {

class RecentPayloadsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "recent-XXXXXX").string();
        // mkdtemp writes the folder's name over the six X's in place, so the pattern has to be a
        // mutable string, and folder_ is set only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        file_ = folder_ / "recent.json";
    }
    // The stores are locals of the test bodies, so they have made their last save before the
    // folder goes.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void write(const std::string& text) { std::ofstream(file_) << text; }

    // Whether the file comes to hold `expected`: it is written on a thread of its own.
    bool savedEventually(const std::vector<ComposerPush>& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream input(file_);
            std::stringstream text;
            text << input.rdbuf();
            // A file that is missing or only partly written just fails to match, and the loop
            // reads it again.
            const auto stored = RecentPayloads::fromJson(text.str());
            if (stored && stored->entries() == expected) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;
    testing::ManualDispatchQueue queue_;
};

const ComposerPush kFirst{.payload = R"({"aps":{"alert":"1"}})"};
const ComposerPush kSecond{.payload = R"({"aps":{"alert":"2"}})", .collapseId = "c"};

ComposerPush numbered(int number) {
    return {.payload = R"({"aps":{"alert":"burst )" + std::to_string(number) + R"("}})"};
}

TEST_F(RecentPayloadsStoreTest, OutlivesTheProcessNewestFirst) {
    {
        // The queue is never advanced in this block, so the file can only come from the store's
        // destruction.
        RecentPayloadsStore store(file_, queue_);
        EXPECT_TRUE(store.recent().entries().empty());
        store.add(kFirst);
        store.add(kSecond);
    }
    RecentPayloadsStore reopened(file_, queue_);
    EXPECT_EQ(reopened.recent().entries(), (std::vector<ComposerPush>{kSecond, kFirst}));
    EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));
}

TEST_F(RecentPayloadsStoreTest, AnUnreadableFileStartsEmptySaysSoAndIsReplaced) {
    // The text is valid JSON, but its payload is a number where a string belongs.
    write(R"({"recent":[{"payload":5}]})");
    ::testing::internal::CaptureStderr();
    RecentPayloadsStore store(file_, queue_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store.recent().entries().empty());
    EXPECT_NE(log.find("recent.json is unreadable; the recent payloads start empty"),
              std::string::npos)
        << log;
    store.add(kFirst);
    queue_.advance(std::chrono::seconds(1));
    EXPECT_TRUE(savedEventually({kFirst}));
    EXPECT_EQ(RecentPayloadsStore(file_, queue_).recent().entries(),
              std::vector<ComposerPush>{kFirst});
}

// A burst of sends is saved a moment after it, as its last list, not once each (saving flushes
// to disk); what is unsaved when the store goes, as corvane stops, is saved then.
TEST_F(RecentPayloadsStoreTest, ABurstIsSavedAMomentAfterItAndWhatIsLeftWhenItStops) {
    std::vector<ComposerPush> last;
    {
        RecentPayloadsStore store(file_, queue_);
        for (int number = 1; number <= 30; ++number) {
            store.add(numbered(number));
        }
        queue_.runUntilIdle();
        // Thirty adds have been made and no file exists yet: the save waits for the queue's clock
        // to move.
        EXPECT_FALSE(std::filesystem::exists(file_));
        queue_.advance(std::chrono::seconds(1));
        EXPECT_TRUE(savedEventually(store.recent().entries()));

        store.add(kFirst);
        // Copied while the store is alive, to compare with what its destruction leaves in the
        // file.
        last = store.recent().entries();
    }
    EXPECT_EQ(RecentPayloadsStore(file_, queue_).recent().entries(), last);
    EXPECT_EQ(last.front(), kFirst);
}

}  // namespace
}  // namespace corvane
