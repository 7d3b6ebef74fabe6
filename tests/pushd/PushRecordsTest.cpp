/*
 * Fills a PushRecords with small made-up records and checks what queries, listeners and waiters
 * get to see. add() stores a record and gives it the next id, and find() reads records back,
 * oldest first. updateStoredFate() later changes a record that is still stored; both adding and
 * changing are told to listeners, while waiters are woken by a matching add and then dropped.
 * Records are compared by apns-id, in order, so each expectation checks the order as well as the
 * selection.
 */
#include "pushd/PushRecords.h"

#include <gtest/gtest.h>

#include <vector>

// The ring of provider API requests: its bound, its filters, a stored push's later fate, and
// the waiters and listeners a test's queries become.

namespace corvane::pushd {
namespace {

// Two different tokens of 64 characters. push() derives the topic from the token, so records of
// kTokenA belong to app.a and the others to app.b.
const std::string kTokenA(64, 'a');
const std::string kTokenB(64, 'b');

// Topic and push type follow from the token and the status, which lets the filter tests select by
// them without more parameters. Any status other than 200 gives a background push, so a test that
// filters by push type must choose its statuses with that in mind.
PushRecord push(const std::string& apnsId, const std::string& token = kTokenA,
                std::int64_t receivedAtMs = 1000, int status = 200,
                PushFate fate = PushFate::delivered) {
    PushRecord record;
    record.apnsId = apnsId;
    record.deviceToken = token;
    record.topic = token == kTokenA ? "app.a" : "app.b";
    record.pushType = status == 200 ? "alert" : "background";
    record.status = status;
    record.fate = fate;
    record.receivedAtMs = receivedAtMs;
    record.answeredAtMs = receivedAtMs + 1;
    return record;
}

std::vector<std::string> idsOf(const std::vector<PushRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) {
        ids.push_back(record.apnsId);
    }
    return ids;
}

TEST(PushRecords, KeepsTheNewestUpToItsCapacityWithIncreasingIds) {
    // A bound of three with five records makes the ring wrap, so p4 and p5 overwrite the places of
    // p1 and p2. The ids still count every record ever added, not the places.
    PushRecords records(3);
    std::vector<std::uint64_t> ids;
    for (const auto* name : {"p1", "p2", "p3", "p4", "p5"}) {
        ids.push_back(records.add(push(name)));
    }
    EXPECT_EQ(records.size(), 3U);
    EXPECT_EQ(idsOf(records.find({})), (std::vector<std::string>{"p3", "p4", "p5"}));
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    // Once full, the newest take the oldest ones' places; queries still see them oldest first.
    EXPECT_EQ(idsOf(records.find({.after = 3})), (std::vector<std::string>{"p4", "p5"}));
    // With a limit alone the newest records are kept. Together with an id to start after, the
    // oldest ones beyond it are kept, so a reader can go forward step by step: after 2 with a
    // limit of 1 gives p3 and does not skip to p5.
    EXPECT_EQ(idsOf(records.find({.limit = 2})), (std::vector<std::string>{"p4", "p5"}));
    EXPECT_EQ(idsOf(records.find({.after = 2, .limit = 1})), (std::vector<std::string>{"p3"}));
    records.clear();
    EXPECT_EQ(records.size(), 0U);
    // Ids go on, so that a test reading "after" an id it saw misses nothing.
    EXPECT_EQ(records.add(push("p6")), 6U);
    // Filled again past its bound: the newest stored record of a push takes its later fate.
    records.add(push("p7", kTokenA, 1000, 200, PushFate::stored));
    // The same push twice, both stored. With p6 before them and p8 after them there are four
    // records for three places, so p6 drops out and the wrapped ring holds p7, p7, p8.
    records.add(push("p7", kTokenA, 1000, 200, PushFate::stored));
    records.add(push("p8"));
    records.updateStoredFate(kTokenA, "p7", PushFate::replaced);
    const auto kept = records.find({});
    EXPECT_EQ(idsOf(kept), (std::vector<std::string>{"p7", "p7", "p8"}));
    ASSERT_EQ(kept.size(), 3U);
    // The older of the two equal records stays as it was. The search for the record to change must
    // go by age and not by place in the ring, since the two no longer agree after wrapping.
    EXPECT_EQ(kept[0].fate, PushFate::stored);
    EXPECT_EQ(kept[1].fate, PushFate::replaced);
}

TEST(PushRecords, FiltersSelectRecords) {
    PushRecords records;
    records.add(push("p1", kTokenA, 1000));
    records.add(push("p2", kTokenB, 2000));
    records.add(push("p3", kTokenA, 3000, 400, PushFate::refused));
    records.add(push("p4", kTokenB, 4000, 410, PushFate::refused));
    records.add(push("p5", kTokenA, 5000));

    // A filter field that is left out does not restrict anything, and the fields that are set must
    // all match. Both time bounds are inclusive: from 2000 to 4000 keeps p2, p3 and p4. In the
    // combined row the token leaves p1, p3 and p5, the status drops p3, and the start time drops
    // p1.
    const struct {
        std::string name;
        // Rows name only the fields they need. C++20 requires designated fields in the order of
        // their declaration, so reordering the members of PushFilter would stop these rows from
        // compiling.
        PushFilter filter;
        std::vector<std::string> ids;
    } cases[] = {
        {"none", {}, {"p1", "p2", "p3", "p4", "p5"}},
        {"device token", {.deviceToken = kTokenB}, {"p2", "p4"}},
        {"topic", {.topic = "app.a"}, {"p1", "p3", "p5"}},
        {"apns-id", {.apnsId = "p3"}, {"p3"}},
        {"push type", {.pushType = "background"}, {"p3", "p4"}},
        {"status", {.status = 410}, {"p4"}},
        {"since", {.since = 3000}, {"p3", "p4", "p5"}},
        {"until", {.until = 2000}, {"p1", "p2"}},
        {"since and until", {.since = 2000, .until = 4000}, {"p2", "p3", "p4"}},
        {"after an id", {.after = 3}, {"p4", "p5"}},
        {"limit keeps the newest", {.limit = 2}, {"p4", "p5"}},
        {"limit after an id keeps the oldest", {.after = 1, .limit = 2}, {"p2", "p3"}},
        {"together", {.deviceToken = kTokenA, .status = 200, .since = 2000}, {"p5"}},
        {"nothing matches", {.topic = "app.c"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(records.find(c.filter)), c.ids) << c.name;
    }
}

TEST(PushRecords, AStoredPushTakesItsLaterFate) {
    PushRecords records;
    std::vector<std::string> told;
    records.listen(
        [&](PushRecords::Event event, const PushRecord& record, const std::string& text) {
            // Listeners receive the record together with its finished JSON text, which must be the
            // same as what recordJson() gives, including the fate after an update.
            EXPECT_EQ(text, recordJson(record).dump());
            told.push_back(std::string(event == PushRecords::Event::added ? "push " : "update ") +
                           record.apnsId + " " + std::string(fateName(record.fate)));
        });
    records.add(push("p1", kTokenA, 1000, 200, PushFate::stored));
    // The same apns-id for another device token. A push is identified by both together, so the
    // update for kTokenA below must pass this record by.
    records.add(push("p1", kTokenB, 1000, 200, PushFate::stored));
    records.add(push("p2", kTokenA, 2000, 200, PushFate::stored));

    records.updateStoredFate(kTokenA, "p1", PushFate::replaced);
    records.updateStoredFate(kTokenA, "p2", PushFate::delivered);
    // Only a record still stored changes: nothing of an unknown push or one delivered already.
    records.updateStoredFate(kTokenA, "p2", PushFate::expired);
    records.updateStoredFate(kTokenA, "p9", PushFate::expired);

    const auto all = records.find({});
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0].fate, PushFate::replaced);
    EXPECT_EQ(all[1].fate, PushFate::stored) << "another token's push of the same id";
    EXPECT_EQ(all[2].fate, PushFate::delivered);
    // Three additions and two changes, in the order they happened. The two updates that matched no
    // stored record are not announced at all.
    EXPECT_EQ(told, (std::vector<std::string>{"push p1 stored", "push p1 stored", "push p2 stored",
                                              "update p1 replaced", "update p2 delivered"}));
}

TEST(PushRecords, WaitersWakeOnceForTheirFirstMatchingPush) {
    PushRecords records;
    // Added before anyone waits, so it must not wake a waiter, although it matches several of the
    // filters. It also takes id 1, which one of the waiters below names in its filter.
    records.add(push("before", kTokenB));
    std::vector<std::string> woken;
    const auto waitFor = [&](const std::string& name, PushFilter filter) {
        // The name is captured by value because the callback runs long after this call has
        // returned; the list of the woken outlives the waiting, so a reference is enough for it.
        return records.wait(std::move(filter), [&woken, name](std::vector<PushRecord> matching) {
            ASSERT_EQ(matching.size(), 1U);
            woken.push_back(name + ":" + matching[0].apnsId);
        });
    };
    waitFor("any", {});
    waitFor("b", {.deviceToken = kTokenB});
    const auto cancelled = waitFor("cancelled", {});
    // `after` and `limit` shape an answer at once, not what a new push must be.
    waitFor("after", {.after = 1, .limit = 5});
    // Four waiters were registered and one is taken back, which leaves three. The cancelled one
    // has no filter and would otherwise have been woken by p1.
    records.cancelWait(cancelled);
    EXPECT_EQ(records.waiterCount(), 3U);

    records.add(push("p1", kTokenA));
    records.add(push("p2", kTokenB));
    records.add(push("p3", kTokenB));
    // p1 wakes both waiters it matches, in the order they began to wait; the one for kTokenB goes
    // on waiting until p2. By p3 nobody is left, so each waiter is called once only.
    EXPECT_EQ(woken, (std::vector<std::string>{"any:p1", "after:p1", "b:p2"}));
    EXPECT_EQ(records.waiterCount(), 0U);
}

TEST(PushRecords, RecordJsonHidesNothingButTheProviderTokenAndKeepsPayloadOrder) {
    auto record = push("p1");
    // A header that occurs once becomes a plain string, while a repeated one becomes an array with
    // its values in the order they came, so neither value is lost.
    record.headers = {{"apns-topic", "app.a"}, {"apns-priority", "10"}, {"apns-priority", "5"}};
    // The keys are deliberately out of alphabetical order at both levels; a JSON type that sorts
    // its keys would put alpha first and alert before sound.
    record.payload = R"({"zeta":1,"aps":{"sound":"a","alert":"b"},"alpha":2})";
    const auto json = recordJson(record);
    EXPECT_EQ(json["payload"].dump(), R"({"zeta":1,"aps":{"sound":"a","alert":"b"},"alpha":2})");
    EXPECT_EQ(json["headers"].dump(), R"({"apns-topic":"app.a","apns-priority":["10","5"]})");
    EXPECT_EQ(json["fate"], "delivered");
    EXPECT_FALSE(json.contains("rule"));

    // A payload that cannot be parsed must not make the record unreadable: the payload is then
    // null and the raw text stands beside it under a key of its own. The rule appears only when
    // the record has one.
    record.payload = "not json";
    record.fate = PushFate::refusedByRule;
    record.rule = "r1";
    const auto refused = recordJson(record);
    EXPECT_TRUE(refused["payload"].is_null());
    EXPECT_EQ(refused["payloadText"], "not json");
    EXPECT_EQ(refused["fate"], "refusedByRule");
    EXPECT_EQ(refused["rule"], "r1");
}

}  // namespace
}  // namespace corvane::pushd
