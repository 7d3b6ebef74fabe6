/*
 * Checks how refusals of unauthenticated requests are slowed down so that a flood of them becomes
 * a few messages. admit() returns a refusal that may go at once, or keeps it and returns nothing;
 * kept ones are merged by reason, and release() hands them out when their time has come. Time is
 * passed in with each call, so the tests step through seconds without waiting and must give the
 * times in rising order.
 */
#include "pushd/RefusalPacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::pushd {
namespace {

using namespace std::chrono_literals;

const auto kPacerStart = RefusalPacer::TimePoint(1000s);

// Marked as unauthenticated, the kind of refusal that these tests expect to be paced.
Refusal strangersRefusal(const std::string& apnsId, const std::string& reason) {
    Refusal refusal;
    refusal.apnsId = apnsId;
    refusal.status = 403;
    refusal.reason = reason;
    refusal.unauthenticated = true;
    return refusal;
}

// "apnsId reason xCOUNT" for each released refusal.
std::vector<std::string> releasedLines(const std::vector<Refusal>& refusals) {
    // The id in each line shows which of several merged refusals was kept to stand for them, and
    // the number shows how many it stands for.
    std::vector<std::string> lines;
    for (const auto& refusal : refusals) {
        lines.push_back(refusal.apnsId + " " + refusal.reason + " x" +
                        std::to_string(refusal.coalesced));
    }
    return lines;
}

using ReleasedLines = std::vector<std::string>;

TEST(RefusalPacer, ABurstGoesAtOnceThenOneASecondWithTheRestCountedPerReason) {
    RefusalPacer pacer;
    // Uses up the burst. Each of these goes out by itself with a count of 1, and since nothing
    // waits yet there is no next release to plan.
    for (int i = 0; i < RefusalPacer::kBurst; ++i) {
        const auto now =
            pacer.admit(strangersRefusal("burst-" + std::to_string(i), "Invalid"), kPacerStart);
        ASSERT_TRUE(now) << i;
        EXPECT_EQ(now->coalesced, 1);
    }
    EXPECT_FALSE(pacer.nextRelease());

    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(
            pacer.admit(strangersRefusal("invalid-" + std::to_string(i), "Invalid"), kPacerStart));
    }
    EXPECT_FALSE(pacer.admit(strangersRefusal("missing-0", "Missing"), kPacerStart + 10ms));
    // Joins the 50 that already wait for the same reason, which makes 51, and its id replaces
    // theirs. The group keeps its place from its first refusal, so it still goes out ahead of
    // Missing, which began to wait before this one came.
    EXPECT_FALSE(pacer.admit(strangersRefusal("invalid-50", "Invalid"), kPacerStart + 20ms));
    EXPECT_EQ(pacer.nextRelease(), kPacerStart + 1s);

    EXPECT_TRUE(pacer.release(kPacerStart + 999ms).empty());
    EXPECT_EQ(releasedLines(pacer.release(kPacerStart + 1s)),
              ReleasedLines{"invalid-50 Invalid x51"});
    // A refusal that comes while others wait waits behind them, whatever its reason.
    EXPECT_FALSE(pacer.admit(strangersRefusal("invalid-51", "Invalid"), kPacerStart + 1500ms));
    // One message per second: the release at 1s used up the allowance, so the next is due at 2s
    // whatever came in between. The Invalid group left with that release, so invalid-51 starts a
    // new one behind Missing.
    EXPECT_EQ(pacer.nextRelease(), kPacerStart + 2s);
    EXPECT_EQ(releasedLines(pacer.release(kPacerStart + 2s)),
              ReleasedLines{"missing-0 Missing x1"});
    EXPECT_EQ(releasedLines(pacer.release(kPacerStart + 3s)),
              ReleasedLines{"invalid-51 Invalid x1"});
    EXPECT_FALSE(pacer.nextRelease());

    // After a quiet while the burst is whole again, and no larger.
    const auto later = kPacerStart + 1h;
    for (int i = 0; i < RefusalPacer::kBurst; ++i) {
        EXPECT_TRUE(pacer.admit(strangersRefusal("again-" + std::to_string(i), "Invalid"), later))
            << i;
    }
    // An hour would have earned far more than one burst at one message per second, but the unused
    // allowance does not pile up beyond kBurst.
    EXPECT_FALSE(pacer.admit(strangersRefusal("again-3", "Invalid"), later));
}

TEST(RefusalPacer, NewsOfSeveralReasonsGoesAsOneMessageEachInTheOrderItBeganToWait) {
    RefusalPacer pacer;
    for (int i = 0; i < RefusalPacer::kBurst; ++i) {
        ASSERT_TRUE(pacer.admit(strangersRefusal("burst", "Invalid"), kPacerStart));
    }
    EXPECT_FALSE(pacer.admit(strangersRefusal("expired", "Expired"), kPacerStart));
    // News kept while the device was away may already stand for several.
    auto kept = strangersRefusal("kept", "Missing");
    // Counts are added up, not reckoned as one per call: these 7 and the next refusal for the same
    // reason give the 8 expected below.
    kept.coalesced = 7;
    EXPECT_FALSE(pacer.admit(kept, kPacerStart));
    EXPECT_FALSE(pacer.admit(strangersRefusal("missing", "Missing"), kPacerStart));
    EXPECT_FALSE(pacer.admit(strangersRefusal("invalid", "Invalid"), kPacerStart));

    // Long after, the whole burst releases them at once, one message per reason.
    EXPECT_EQ(releasedLines(pacer.release(kPacerStart + 10s)),
              (ReleasedLines{"expired Expired x1", "missing Missing x8", "invalid Invalid x1"}));
    EXPECT_FALSE(pacer.nextRelease());
}

}  // namespace
}  // namespace corvane::pushd
