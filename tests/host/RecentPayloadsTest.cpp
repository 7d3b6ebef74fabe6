/*
 * Drives RecentPayloads through two tables. The first adds pushes one by one and checks the
 * resulting order, how many adds counted as changes, and that the list survives a trip through its
 * JSON. The second starts from stored text and checks which texts are accepted and what they
 * yield. In both, the list holds at most 20 entries.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "phone/RecentPayloads.h"

namespace corvane {
namespace {

ComposerPush alert(int number) {
    return {.payload = R"({"aps":{"alert":")" + std::to_string(number) + R"("}})"};
}

std::vector<std::string> payloadsOf(const RecentPayloads& recent) {
    std::vector<std::string> payloads;
    for (const auto& push : recent.entries()) {
        payloads.push_back(push.payload);
    }
    return payloads;
}

struct HistoryCase {
    std::string name;
    std::vector<ComposerPush> added;
    std::vector<ComposerPush> expected;  // newest first
    // An add that finds the same push already on top does not count: adding 1, 2, 2, 2 makes 2
    // changes, while adding 1, 2, 3, 1 makes 4, since moving to the top is a change.
    std::size_t changes;                 // the adds that changed the list
};

void PrintTo(const HistoryCase& c, std::ostream* out) {
    *out << c.name;
}

// Both ends are included, so numbered(25, 6) gives 20 pushes: what is left of 25 adds once 1 to 5
// have dropped out.
std::vector<ComposerPush> numbered(int from, int to) {  // from, from-1, ..., to
    std::vector<ComposerPush> pushes;
    for (int number = from; number >= to; --number) {
        pushes.push_back(alert(number));
    }
    return pushes;
}

std::vector<ComposerPush> numberedUp(int from, int to) {  // from, from+1, ..., to
    std::vector<ComposerPush> pushes;
    for (int number = from; number <= to; ++number) {
        pushes.push_back(alert(number));
    }
    return pushes;
}

// The payload stays the same, so a list that compared payloads alone would wrongly merge the two
// pushes.
ComposerPush withCollapseId(ComposerPush push) {
    push.collapseId = "c";
    return push;
}

class RecentPayloadsTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(RecentPayloadsTest, KeepsTheNewestOnceEach) {
    const auto& c = GetParam();
    RecentPayloads recent;
    std::size_t changes = 0;
    for (const auto& push : c.added) {
        changes += recent.add(push) ? 1 : 0;
    }
    EXPECT_EQ(recent.entries(), c.expected);
    // Only a change is saved and sent to the pages.
    EXPECT_EQ(changes, c.changes);
    // What is stored reads back as the same list.
    const auto stored = RecentPayloads::fromJson(recent.toJson());
    // Stops the test here when the text does not read back, since the next line dereferences the
    // result.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->entries(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RecentPayloadsTest,
    ::testing::Values(HistoryCase{"NewestFirst", {alert(1), alert(2)}, {alert(2), alert(1)}, 2},
                      HistoryCase{"SentAgainMovesToTheTop",
                                  {alert(1), alert(2), alert(3), alert(1)},
                                  {alert(1), alert(3), alert(2)},
                                  4},
                      HistoryCase{"SentAgainAtTheTopChangesNothing",
                                  {alert(1), alert(2), alert(2), alert(2)},
                                  {alert(2), alert(1)},
                                  2},
                      HistoryCase{"OtherHeadersAreAnotherPush",
                                  {alert(1), withCollapseId(alert(1))},
                                  {withCollapseId(alert(1)), alert(1)},
                                  2},
                      HistoryCase{"BoundedDroppingTheOldest", numberedUp(1, 25), numbered(25, 6),
                                  25},
                      HistoryCase{"AtTheBoundNothingGoes", numberedUp(1, 20), numbered(20, 1), 20}),
    [](const auto& param) { return param.param.name; });

struct StoredCase {
    std::string name;
    std::string text;
    std::vector<std::string> payloads{};  // none when the text is unreadable
    // False expects no list at all, which is different from a readable list without entries, as in
    // the "Empty" case.
    bool readable = true;
};

void PrintTo(const StoredCase& c, std::ostream* out) {
    *out << c.name;
}

class StoredRecentPayloadsTest : public ::testing::TestWithParam<StoredCase> {};

// One bad entry makes the whole text unreadable; it is not skipped. A list that is merely too long
// is accepted and cut to 20.
TEST_P(StoredRecentPayloadsTest, ReadsOnlyAListOfPushes) {
    const auto& c = GetParam();
    const auto recent = RecentPayloads::fromJson(c.text);
    ASSERT_EQ(bool(recent), c.readable);
    if (recent) {
        EXPECT_EQ(payloadsOf(*recent), c.payloads);
    }
}

// An entry with all its members in their right kinds. The failing cases depart from it in one
// respect, such as a priority given as text.
const std::string kEntry =
    R"({"payload":"{}","pushType":"alert","priority":10,"collapseId":"","expiration":""})";

// The comma goes before each entry but the first, so listOf(0) would still be valid JSON with an
// empty list.
std::string listOf(int count) {
    std::string text = R"({"recent":[)";
    for (int index = 0; index < count; ++index) {
        text += (index > 0 ? "," : "") + kEntry;
    }
    return text + "]}";
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoredRecentPayloadsTest,
    ::testing::Values(
        StoredCase{"Empty", R"({"recent":[]})", {}}, StoredCase{"OneEntry", listOf(1), {"{}"}},
        StoredCase{"LongerListCut", listOf(30), std::vector<std::string>(20, "{}")},
        StoredCase{"NotJson", "{\"recent\":[", {}, false},
        StoredCase{"NotAnObject", "[]", {}, false},
        StoredCase{"NoList", R"({"recent":{}})", {}, false},
        StoredCase{"EntryNotAnObject", R"({"recent":[5]})", {}, false},
        StoredCase{"PriorityAsText",
                   R"({"recent":[{"payload":"{}","pushType":"alert","priority":"10",)"
                   R"("collapseId":"","expiration":""}]})",
                   {},
                   false},
        StoredCase{"MemberMissing", R"({"recent":[{"payload":"{}","priority":10}]})", {}, false}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace corvane
