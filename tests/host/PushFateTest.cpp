// What the inspector says became of a push: the fate from pushd's verdict, the wait while the
// phone was offline, a later replacement and what the phone presented; and the records it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phone/HostMessages.h"
#include "phone/PushFate.h"
#include "phone/PushHistory.h"

namespace corvane {
namespace {

using Verdict = PushdVerdict;

// The fate is settled by precedence: a verdict other than delivered decides first, then a
// replacement, then a wait, and only then what the phone presented. Delivered, waited, banner and
// replaced together give replaced, while refused with the same banner and replacement stays
// refused.
TEST(PushFate, EachCombinationOfFactsHasOneFate) {
    using enum PushOutcome;
    // The facts are filled by position: verdict, whether the push waited, outcome, whether a later
    // push replaced it. The two flags are both bool, so swapping those members in PushFacts would
    // still compile and quietly change what the rows mean.
    const struct {
        PushFacts facts;
        PushFate fate;
    } cases[] = {
        // What the phone presented, for a push that came at once.
        {{Verdict::delivered, false, banner, false}, PushFate::banner},
        {{Verdict::delivered, false, passive, false}, PushFate::passive},
        {{Verdict::delivered, false, focus, false}, PushFate::focus},
        {{Verdict::delivered, false, foreground, false}, PushFate::foreground},
        {{Verdict::delivered, false, notificationsOff, false}, PushFate::notificationsOff},
        {{Verdict::delivered, false, nothing, false}, PushFate::background},
        {{Verdict::delivered, false, withoutAlert, false}, PushFate::withoutAlert},
        {{Verdict::delivered, false, lockScreen, false}, PushFate::lockScreen},
        // It waited for the phone: that is its story, whatever the phone then did.
        {{Verdict::delivered, true, banner, false}, PushFate::storedThenDelivered},
        {{Verdict::delivered, true, foreground, false}, PushFate::storedThenDelivered},
        // A later push with its collapse id took its place, even after a wait.
        {{Verdict::delivered, false, banner, true}, PushFate::replaced},
        {{Verdict::delivered, false, passive, true}, PushFate::replaced},
        {{Verdict::delivered, true, banner, true}, PushFate::replaced},
        // pushd's word comes first: such a push never reached the phone.
        {{Verdict::expired, true, nothing, false}, PushFate::expired},
        {{Verdict::expired, false, nothing, false}, PushFate::expired},
        {{Verdict::replaced, true, nothing, false}, PushFate::replacedWhileAway},
        {{Verdict::replaced, true, nothing, true}, PushFate::replacedWhileAway},
        {{Verdict::refused, false, nothing, false}, PushFate::refused},
        {{Verdict::refused, false, banner, true}, PushFate::refused},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string("what the phone did: ") + pushOutcomeName(row.facts.outcome));
        // Comparing names instead of enum values makes a failure print both fates as words. It
        // also means that two fates sharing one name would pass as equal.
        EXPECT_STREQ(pushFateName(fateOf(row.facts)), pushFateName(row.fate));
    }
}

// The id doubles as the alert text, so a record can be told apart by either. The acceptance time
// is the base that the expected delays are counted from.
devicechannel::PushMessage pushWithId(const std::string& apnsId, std::int64_t acceptedAtMs = 1000) {
    devicechannel::PushMessage push;
    push.apnsId = apnsId;
    push.pushType = "alert";
    push.payload = devicechannel::Payload(nlohmann::ordered_json{{"aps", {{"alert", apnsId}}}});
    push.acceptedAtMs = acceptedAtMs;
    return push;
}

TEST(PushHistory, RecordsTheFateAndTimesAndSendsOnlyWhatChanged) {
    PushHistory inspector;
    // Accepted at 1000 and delivered at 1040, which gives the toDeviceMs of 40 expected below.
    inspector.delivered(pushWithId("first"), 1040);
    inspector.recordOutcome({"first", PushOutcome::banner, ""});
    // Publishing a state is what gives a presented banner its time: 1100 less the acceptance at
    // 1000 is the toBannerMs of 100. The outcome has to be recorded before this call.
    inspector.statePublished(1100);
    inspector.delivered(pushWithId("second", 2000), 2010);
    // The last member names the push this one took the place of. The older record's fate becomes
    // replaced, yet it keeps what was presented and its times.
    inspector.recordOutcome({"second", PushOutcome::banner, "first"});
    devicechannel::RefusedMessage refusal;
    refusal.apnsId = "third";
    refusal.status = 400;
    refusal.reason = "BadPriority";
    refusal.priority = "11";
    refusal.refusedAtMs = 3000;
    inspector.refused(refusal);

    // Changes come newest first and once per record, so the first push appears a single time
    // although several calls touched it.
    const auto changes = inspector.takeChanges(10);
    const auto message = nlohmann::json::parse(toText(InspectorMessage{.records = changes}));
    ASSERT_EQ(message["records"].size(), 3U) << message.dump();
    const auto& refused = message["records"][0];
    EXPECT_EQ(refused["fate"], "refused");
    EXPECT_EQ(refused["status"], 400);
    EXPECT_EQ(refused["reason"], "BadPriority");
    EXPECT_EQ(refused["priority"], "11");
    const auto& second = message["records"][1];
    EXPECT_EQ(second["fate"], "banner");
    EXPECT_EQ(second["toDeviceMs"], 10);
    EXPECT_FALSE(second.contains("toBannerMs")) << "its state has not gone out yet";
    const auto& first = message["records"][2];
    EXPECT_EQ(first["fate"], "replaced");
    EXPECT_EQ(first["replacedBy"], "second");
    EXPECT_EQ(first["presented"], "banner");
    EXPECT_EQ(first["toDeviceMs"], 40);
    EXPECT_EQ(first["toBannerMs"], 100);
    // Ids grow in the order the records were made, whatever order the changes are handed out in.
    EXPECT_GT(second["id"], first["id"]);

    EXPECT_FALSE(inspector.hasChanges());
    // Only the second push still waits for its banner time. The first already has one, so this
    // later state must not move it or mark it as changed again.
    inspector.statePublished(2050);
    const auto banner = inspector.takeChanges(10);
    ASSERT_EQ(banner.size(), 1U);
    EXPECT_EQ(banner[0].apnsId, "second");
    EXPECT_EQ(banner[0].bannerAtMs, 2050);
}

// pushd tells refusals that anyone can cause at a bounded rate, one message standing for many:
// the page hears how many, and nothing of the kind for a refusal told alone.
TEST(PushHistory, ARefusalThatStandsForManyTellsThePageHowMany) {
    PushHistory inspector;
    devicechannel::RefusedMessage alone;
    alone.apnsId = "alone";
    alone.status = 403;
    alone.reason = "InvalidProviderToken";
    inspector.refused(alone);
    // The copy keeps status and reason equal, so the count is the only difference in kind between
    // the two refusals.
    devicechannel::RefusedMessage many = alone;
    many.apnsId = "latest-of-many";
    many.coalesced = 37;
    inspector.refused(many);

    const auto message = nlohmann::json::parse(
        toText(InspectorMessage{.records = inspector.takeChanges(10), .full = true}));
    ASSERT_EQ(message["records"].size(), 2U) << message.dump();
    const auto& coalesced = message["records"][0];
    EXPECT_EQ(coalesced["apnsId"], "latest-of-many");
    EXPECT_EQ(coalesced["fate"], "refused");
    EXPECT_EQ(coalesced["reason"], "InvalidProviderToken");
    EXPECT_EQ(coalesced["refusals"], 37);
    EXPECT_FALSE(message["records"][1].contains("refusals")) << message.dump();
}

TEST(PushHistory, NewsOfPushesThatNeverCameIsKeptUnlessThePhoneHadThem) {
    PushHistory inspector;
    auto stored = pushWithId("stored");
    stored.stored = true;
    stored.expiration = 1'700'003'600;
    // Parsed as ordered_json to keep zeta ahead of aps; a plain nlohmann::json would sort the
    // members by name.
    stored.payload = devicechannel::Payload(
        nlohmann::ordered_json::parse(R"({"zeta":1,"aps":{"alert":"stored"}})"));
    inspector.replacedWhileAway(stored, "later");
    inspector.expired(pushWithId("now-or-never"));
    // A push the phone received but did not acknowledge before it went away.
    inspector.delivered(pushWithId("received"), 1010);
    // This id already has a delivered record, so neither this call nor the next adds another or
    // changes its fate: five calls leave three records.
    inspector.replacedWhileAway(pushWithId("received"), "later");
    inspector.expired(pushWithId("received"));

    const auto text = toText(InspectorMessage{.records = inspector.takeChanges(10), .full = true});
    // The order has to be checked in the raw text, because the parse below goes into a sorting
    // json object and would lose it.
    EXPECT_NE(text.find(R"("payload":{"zeta":1,"aps":{"alert":"stored"}})"), std::string::npos)
        << "the payload's members in the order they came: " << text;
    const auto message = nlohmann::json::parse(text);
    ASSERT_EQ(message["records"].size(), 3U) << message.dump();
    EXPECT_EQ(message["records"][0]["apnsId"], "received");
    EXPECT_EQ(message["records"][0]["toDeviceMs"], 10) << "the delivered record stays alone";
    const auto& expired = message["records"][1];
    EXPECT_EQ(expired["fate"], "expired");
    EXPECT_FALSE(expired.contains("expiration"));
    const auto& replaced = message["records"][2];
    EXPECT_EQ(replaced["fate"], "replacedWhileAway");
    EXPECT_EQ(replaced["replacedBy"], "later");
    // The expiration reaches the page as text, not as a number, and is left out when the push has
    // none.
    EXPECT_EQ(replaced["expiration"], "1700003600");
    EXPECT_EQ(replaced["payload"]["aps"]["alert"], "stored");
}

TEST(PushHistory, KeepsTheNewestAndHandsChangesOutInChunks) {
    PushHistory inspector;
    // Fifty over the limit pushes out indexes 0 to 49, so push-50 is the oldest left. With a limit
    // of 100, the newest would be push-149.
    const auto count = PushHistory::kMaxRecords + 50;
    for (std::size_t index = 0; index < count; ++index) {
        const auto apnsId = "push-" + std::to_string(index);
        inspector.delivered(pushWithId(apnsId), 1000);
        inspector.recordOutcome({apnsId, PushOutcome::nothing, ""});
    }
    ASSERT_EQ(inspector.records().size(), PushHistory::kMaxRecords);
    EXPECT_EQ(inspector.records().front().apnsId, "push-" + std::to_string(count - 1));
    EXPECT_EQ(inspector.records().back().apnsId, "push-50");

    std::vector<std::string> sent;
    // The loop ends only because each take clears what it hands out. Dropped records must not
    // linger as changes either, or the total below would exceed the limit.
    while (inspector.hasChanges()) {
        const auto chunk = inspector.takeChanges(20);
        ASSERT_LE(chunk.size(), 20U);
        for (const auto& record : chunk) {
            sent.push_back(record.apnsId);
        }
    }
    ASSERT_EQ(sent.size(), PushHistory::kMaxRecords);
    EXPECT_EQ(sent.front(), "push-" + std::to_string(count - 1));
    EXPECT_EQ(sent.back(), "push-50");
}

}  // namespace
}  // namespace corvane
