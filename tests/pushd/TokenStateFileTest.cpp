/*
 * Checks how device tokens are stored in a state directory, as a JSON snapshot (tokens.json) and a
 * journal of later changes (tokens.journal). Some tests write those files by hand and load them;
 * others make changes through DeviceRegistry or TokenStateFile and read the directory back. A test
 * that changes a registry goes in a fixed order: startWriting, the changes, a run of the posted
 * completions, a look at memory or disk, then stopWriting. Expectations inside a change's callback
 * are checked while the completions run, on the test's own thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "TestPki.h"
#include "pushd/DeviceRegistry.h"

// What the registry makes of the state file it finds at start: records it could have written
// itself are loaded, anything else stops the start with a reason that names the file.

namespace corvane::pushd::testing {
namespace {

// 64 lowercase hex digits is the form the loader takes; the table below has it refuse a shorter
// token, capitals and the letter z.
const std::string kTokenA(64, 'a');
const std::string kTokenB(64, 'b');

// Text is joined without escaping, so ids must not hold quotes or backslashes. `extra` lands right
// after the topic and has to bring its own leading comma: ,"kind":"tablet" gives a record ending
// in "topic":"dev.corvane.Corvane","kind":"tablet"}.
std::string record(const std::string& token, const std::string& deviceId = "phone-1",
                   const std::string& extra = "") {
    return R"({"deviceToken":")" + token + R"(","deviceId":")" + deviceId +
           R"(","topic":"dev.corvane.Corvane")" + extra + "}";
}

// The caller puts the commas between records. An empty string gives an empty array, which loads;
// any other text goes in as it is, so "7" makes a record that is a bare number.
std::string stateFile(const std::string& tokens) {
    return R"({"version":1,"tokens":[)" + tokens + "]}";
}

TEST(TokenStateFile, MalformedFilesStopTheStartAndWellFormedOnesLoad) {
    // The cut at 40 characters falls just after the first letter of the token: 23 characters up to
    // the opening bracket, 16 up to the token's opening quote, then one "a". Two records for
    // phone-1 and one topic are refused while both are active, but load once the first has an
    // unregisteredAt. A null unregisteredAt is accepted, and so is a field the loader does not
    // know.
    const struct {
        std::string name;
        std::string contents;
        bool loads;
    } cases[] = {
        {"empty file", "", false},
        {"truncated JSON", stateFile(record(kTokenA)).substr(0, 40), false},
        {"not JSON", "tokens!", false},
        {"JSON array", "[]", false},
        {"no version", R"({"tokens":[]})", false},
        {"a later version", R"({"version":2,"tokens":[]})", false},
        {"version as text", R"({"version":"1","tokens":[]})", false},
        {"no tokens", R"({"version":1})", false},
        {"tokens not an array", R"({"version":1,"tokens":{}})", false},
        {"a record that is not an object", stateFile("7"), false},
        {"a record without device id",
         stateFile(R"({"deviceToken":")" + kTokenA + R"(","topic":"dev.corvane.Corvane"})"), false},
        {"a device token that is a number",
         stateFile(R"({"deviceToken":1,"deviceId":"p",)"
                   R"("topic":"dev.corvane.Corvane"})"),
         false},
        {"reset time as text", stateFile(record(kTokenA, "phone-1", R"(,"unregisteredAt":"x")")),
         false},
        {"a short device token", stateFile(record("abcd")), false},
        {"a device token with capitals", stateFile(record(std::string(64, 'A'))), false},
        {"a device token that is not hex", stateFile(record(std::string(64, 'z'))), false},
        {"one token twice",
         stateFile(record(kTokenA, "phone-1") + "," + record(kTokenA, "phone-2")), false},
        {"two active tokens for one device and topic",
         stateFile(record(kTokenA) + "," + record(kTokenB)), false},
        {"no records", stateFile(""), true},
        {"a reset token and its successor",
         stateFile(record(kTokenA, "phone-1", R"(,"unregisteredAt":1700000000000)") + "," +
                   record(kTokenB)),
         true},
        {"a virtual device next to a phone of no device id",
         stateFile(record(kTokenA, "", R"(,"kind":"virtual","environment":"production")") + "," +
                   record(kTokenB, "")),
         true},
        {"an unknown kind", stateFile(record(kTokenA, "p", R"(,"kind":"tablet")")), false},
        {"an unknown environment", stateFile(record(kTokenA, "p", R"(,"environment":"qa")")),
         false},
        {"an expiry time as text", stateFile(record(kTokenA, "p", R"(,"expiredAt":"soon")")),
         false},
        {"a null reset time and a field from elsewhere",
         stateFile(record(kTokenA, "phone-1", R"(,"unregisteredAt":null,"note":"kept")")), true},
    };
    // The checks in this loop are EXPECT, so a case that goes wrong is reported by name and the
    // remaining cases still run.
    for (const auto& c : cases) {
        const auto directory = test::freshDirectory("state");
        { std::ofstream(directory / "tokens.json", std::ios::binary) << c.contents; }
        // The stream above was a temporary, closed at the end of its statement, so the contents
        // are in the file before it is read here.
        const auto registry = DeviceRegistry::open(directory);
        const auto error = registry ? std::string() : registry.error().message;
        EXPECT_EQ(static_cast<bool>(registry), c.loads) << c.name << ": " << error;
        if (!c.loads) {
            EXPECT_NE(error.find("tokens.json"), std::string::npos) << c.name << ": " << error;
        }
    }
}

TEST(TokenStateFile, LoadedRecordsKeepTheirTokensAndResets) {
    const auto directory = test::freshDirectory("state");
    {
        std::ofstream(directory / "tokens.json")
            << stateFile(record(kTokenA, "phone-1", R"(,"unregisteredAt":1700000000000)") + "," +
                         record(kTokenB));
    }
    auto registry = DeviceRegistry::open(directory);
    ASSERT_TRUE(registry) << registry.error().message;
    // A reset token stays findable after loading, with the time of its reset.
    const auto* retired = registry->find(kTokenA);
    ASSERT_NE(retired, nullptr);
    EXPECT_EQ(retired->unregisteredAt, 1700000000000);
    // Registering again hands back the active token and makes no new one. Both records belong to
    // phone-1, but kTokenA was reset, which leaves kTokenB.
    EXPECT_EQ(registry->registerDevice("phone-1", "dev.corvane.Corvane").deviceToken, kTokenB);
}

TEST(TokenStateFile, RecordsOfEveryKindSurviveTheRoundTrip) {
    const auto directory = test::freshDirectory("state");
    // Kind, environment and the other times are left unset here, so that the checks after loading
    // cover the defaults as well.
    TokenRecord phone;
    phone.deviceToken = kTokenA;
    phone.deviceId = "phone-1";
    phone.topic = "dev.corvane.Corvane";
    phone.removedAt = 1700000000001;
    TokenRecord held;
    held.deviceToken = kTokenB;
    held.topic = "dev.corvane.Corvane";
    held.kind = TokenKind::virtualDevice;
    held.environment = "production";
    held.createdAt = 1700000000002;
    held.expiredAt = 1700000000003;
    TokenStateFile file(directory);
    ASSERT_TRUE(file.save({phone, held}));
    const auto loaded = file.load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 2U);
    // The pair holds copies of both records, and the reference binding keeps it alive to the end
    // of the test.
    const auto& [first, second] = std::pair{(*loaded)[0], (*loaded)[1]};
    EXPECT_EQ(first.kind, TokenKind::phone);
    EXPECT_EQ(first.environment, "development");
    EXPECT_EQ(first.removedAt, 1700000000001);
    EXPECT_FALSE(first.expiredAt);
    EXPECT_EQ(second.kind, TokenKind::virtualDevice);
    EXPECT_EQ(second.environment, "production");
    EXPECT_EQ(second.createdAt, 1700000000002);
    EXPECT_EQ(second.expiredAt, 1700000000003);

    // A record written before kinds, environments and creation times were kept.
    { std::ofstream(directory / "tokens.json") << stateFile(record(kTokenA)); }
    // The hand-written record has just a token, device id and topic. A missing kind reads as phone
    // and a missing environment as development, while a missing creation time stays empty.
    const auto old = file.load();
    ASSERT_TRUE(old) << old.error().message;
    EXPECT_EQ(old->at(0).kind, TokenKind::phone);
    EXPECT_EQ(old->at(0).environment, "development");
    EXPECT_FALSE(old->at(0).createdAt);
}

// Completions the writer thread posts, run on the test's thread when it asks.
class PostedCompletions {
  public:
    // The returned function holds a pointer to this object, so the object has to outlive the last
    // call of it. It may be called from another thread, since it does nothing but queue the
    // completion under the lock.
    TokenStateWriter::Post post() {
        return [this](std::function<void()> completion) {
            const std::lock_guard lock(mutex_);
            completions_.push_back(std::move(completion));
            arrived_.notify_one();
        };
    }
    // Waits for `count` completions, then runs them in order.
    bool run(std::size_t count) {
        std::vector<std::function<void()>> ready;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested before the first wait, so completions posted before this
            // call count too. After ten seconds the call gives up and returns false, leaving the
            // queue as it is, so a lost completion fails the test and does not hang it.
            if (!arrived_.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return completions_.size() >= count; })) {
                return false;
            }
            // Takes the whole queue, even beyond `count`: with five waiting, run(3) runs all five.
            // Swapping first lets them run without the lock, so a completion that causes another
            // post does not block on the mutex.
            ready.swap(completions_);
        }
        for (const auto& completion : ready) {
            completion();
        }
        return true;
    }

  private:
    // Guards completions_, which the posting thread fills and the test's thread empties.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::function<void()>> completions_;
};

TEST(TokenStateFile, TwoChangesOfOneTokenInFlightBothReachTheFile) {
    const auto directory = test::freshDirectory("state");
    { std::ofstream(directory / "tokens.json") << stateFile(record(kTokenA)); }
    {
        auto registry = DeviceRegistry::open(directory);
        ASSERT_TRUE(registry) << registry.error().message;
        PostedCompletions completions;
        registry->startWriting(completions.post());
        // The device resets while a removal through the testing API is still being written.
        ASSERT_TRUE(registry->retire(kTokenA, DeviceRegistry::Retirement::removed, 1700000000001,
                                     [](const std::string& error) { EXPECT_EQ(error, ""); }));
        // No completion has been run yet, so this change starts while the first is unfinished. It
        // must still find kTokenA as the token to reset, and its write must not drop the removedAt
        // of the first.
        registry->resetDevice("phone-1", "dev.corvane.Corvane", "development", 1700000000002,
                              [](const DeviceRegistry::Reset& reset) {
                                  EXPECT_EQ(reset.error, "");
                                  EXPECT_EQ(reset.previousToken, kTokenA);
                              });
        ASSERT_TRUE(completions.run(2));
        const auto* inMemory = registry->find(kTokenA);
        ASSERT_NE(inMemory, nullptr);
        EXPECT_EQ(inMemory->removedAt, 1700000000001);
        EXPECT_EQ(inMemory->unregisteredAt, 1700000000002);
        registry->stopWriting();
    }
    // Read after stopWriting and after the registry is gone, so both times must have come from
    // disk.
    const auto onDisk = TokenStateFile(directory).load();
    ASSERT_TRUE(onDisk) << onDisk.error().message;
    ASSERT_EQ(onDisk->size(), 1U);
    EXPECT_EQ(onDisk->at(0).removedAt, 1700000000001);
    EXPECT_EQ(onDisk->at(0).unregisteredAt, 1700000000002);
}

// The journal's lines are replayed over the snapshot in their order; a last line without its
// line end is a write a crash cut short, never answered, and is left out, then cut off before
// the next line is appended.
TEST(TokenStateFile, TheJournalIsReplayedOverTheSnapshotWithoutATornLastLine) {
    const auto directory = test::freshDirectory("state");
    const std::string kTokenC(64, 'c');
    { std::ofstream(directory / "tokens.json") << stateFile(record(kTokenA)); }
    {
        std::ofstream(directory / "tokens.journal", std::ios::binary)
            << R"({"put":)" << record(kTokenB, "phone-2") << "}\n"
            << R"({"put":)" << record(kTokenA, "phone-1", R"(,"removedAt":1700000000001)") << "}\n"
            << R"({"erase":")" << kTokenB << "\"}\n"
            << R"({"put":)" << record(kTokenC, "phone-3") << "}\n"
            << R"({"put":{"deviceToken":"dddd)";
    }
    TokenStateFile file(directory);
    // Starting from A, the lines give A B, then A B with A now removed, then A after the erase,
    // then A C. The unfinished fifth line adds nothing, which leaves two records.
    const auto loaded = file.load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 2U);
    EXPECT_EQ(loaded->at(0).deviceToken, kTokenA);
    EXPECT_EQ(loaded->at(0).removedAt, 1700000000001);
    EXPECT_EQ(loaded->at(1).deviceToken, kTokenC);

    ASSERT_TRUE(file.resumeJournal());
    // Four whole lines count; the unfinished fifth does not.
    EXPECT_EQ(file.journalLines(), 4U);
    TokenRecord added;
    added.deviceToken = kTokenB;
    added.deviceId = "phone-4";
    added.topic = "dev.corvane.Corvane";
    ASSERT_TRUE(file.append(TokenStateFile::putLine(added), 1));
    // Had the unfinished text stayed, the new line would have been joined to it and would not
    // parse as a change of its own.
    const auto appended = file.load();
    ASSERT_TRUE(appended) << appended.error().message;
    ASSERT_EQ(appended->size(), 3U);
    // kTokenB was erased earlier, so putting it again places it last, behind A and C: the order
    // follows the puts, not the token text.
    EXPECT_EQ(appended->at(2).deviceId, "phone-4");

    // A snapshot takes the journal in: one file again, with the same records.
    ASSERT_TRUE(file.save(*appended));
    EXPECT_FALSE(std::filesystem::exists(directory / "tokens.journal"));
    const auto saved = file.load();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->size(), 3U);
}

TEST(TokenStateFile, AJournalLineThatIsNotAChangeStopsTheStart) {
    // Ends with a line end, as do the bad lines below; without one, a bad last line would pass for
    // a write cut short and be left out.
    const std::string whole = R"({"put":)" + record(kTokenA) + "}\n";
    const struct {
        const char* name;
        std::string journal;
    } cases[] = {
        {"not JSON", whole + "{ not json\n" + whole},
        {"neither put nor erase", whole + R"({"move":"x"})" + "\n"},
        {"both", R"({"put":)" + record(kTokenA) + R"(,"erase":")" + kTokenA + "\"}\n"},
        {"a record without its topic", R"({"put":{"deviceToken":")" + kTokenA + "\"}}\n"},
        {"an erase of no string", R"({"erase":5})"
                                  "\n"},
    };
    for (const auto& c : cases) {
        const auto directory = test::freshDirectory("state");
        { std::ofstream(directory / "tokens.journal", std::ios::binary) << c.journal; }
        // The directory has no snapshot, so the failure can come from the journal alone.
        const auto loaded = TokenStateFile(directory).load();
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_NE(loaded.error().message.find("tokens.journal line"), std::string::npos)
            << c.name << ": " << loaded.error().message;
        EXPECT_FALSE(DeviceRegistry::open(directory)) << c.name;
    }
}

// Each change is a journal line, synced before it is answered; a clean stop leaves the
// snapshot alone, holding every record.
TEST(TokenStateFile, ChangesGoToTheJournalAndACleanStopToTheSnapshot) {
    const auto directory = test::freshDirectory("state");
    {
        auto registry = DeviceRegistry::open(directory);
        ASSERT_TRUE(registry) << registry.error().message;
        PostedCompletions completions;
        registry->startWriting(completions.post());
        for (int index = 0; index < 3; ++index) {
            registry->createVirtualDevice(
                "dev.corvane.Corvane", "development", 1700000000000 + index,
                [](const DeviceRegistry::Created& created) { EXPECT_EQ(created.error, ""); });
        }
        ASSERT_TRUE(completions.run(3));
        // A second TokenStateFile reads the directory while the registry is still open: once the
        // three completions have arrived, their records must already be readable. With no snapshot
        // there yet, they can come from nowhere but the journal.
        const auto journal = TokenStateFile(directory).load();
        ASSERT_TRUE(journal) << journal.error().message;
        EXPECT_EQ(journal->size(), 3U);
        EXPECT_TRUE(std::filesystem::exists(directory / "tokens.journal"));
        EXPECT_FALSE(std::filesystem::exists(directory / "tokens.json"));
        registry->stopWriting();
    }
    EXPECT_FALSE(std::filesystem::exists(directory / "tokens.journal"));
    const auto onDisk = TokenStateFile(directory).load();
    ASSERT_TRUE(onDisk) << onDisk.error().message;
    ASSERT_EQ(onDisk->size(), 3U);
    // The creation times end in 000, 001 and 002, so the last record shows that the snapshot kept
    // the order of creation.
    EXPECT_EQ(onDisk->at(2).createdAt, 1700000000002);
}

TEST(TokenStateFile, MissingFileIsAnEmptyRegistry) {
    // Nothing here creates the "new" subdirectory, so opening has to cope with a missing directory
    // as well as a missing file.
    auto registry = DeviceRegistry::open(test::freshDirectory("state") / "new");
    ASSERT_TRUE(registry) << registry.error().message;
    EXPECT_EQ(registry->find(kTokenA), nullptr);
}

}  // namespace
}  // namespace corvane::pushd::testing
