// The Notification Center's stacks: how the delivered notifications are grouped and ordered,
// and what the user's expanding, folding and clearing do to them through updatePhone.
#include "phone/NotificationStacks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "phone/HostMessages.h"
#include "phone/UpdatePhone.h"

namespace corvane {
namespace {

// A notification of the thread `threadId` ("": none); the higher its id, the newer it is.
DeliveredNotification inThread(std::uint64_t id, std::string threadId) {
    // The id is the only thing that varies besides the thread: the push id and the body are
    // derived from it, so id 6 gives "push-6" and "Body 6". That lets the message test at the end
    // recognise a notification by its body alone.
    DeliveredNotification notification;
    notification.id = id;
    notification.apnsId = "push-" + std::to_string(id);
    notification.alert.body = "Body " + std::to_string(id);
    notification.threadId = std::move(threadId);
    return notification;
}

// A stack as the page gets it: its thread, its notifications' ids (newest first) and whether
// it is drawn expanded.
struct DrawnStack {
    // Holds its own copies of the thread and the ids, so an expected stack can be written as a
    // short literal such as {"chat-1", {5, 2}, false} without building whole notifications.
    std::string threadId;
    std::vector<std::uint64_t> ids;
    bool expanded = false;
    // Compares the ids as a sequence, so the right notifications in the wrong order are a failure
    // too.
    friend bool operator==(const DrawnStack&, const DrawnStack&) = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print a failed
// comparison. A folded stack of 6 and 3 in chat-1 reads {"chat-1": 6 3 folded}.
std::ostream& operator<<(std::ostream& out, const DrawnStack& stack) {
    out << "{\"" << stack.threadId << "\":";
    for (const std::uint64_t id : stack.ids) {
        out << ' ' << id;
    }
    return out << (stack.expanded ? " expanded}" : " folded}");
}

// Runs the grouping under test and reduces each stack to what the expectations name. It keeps the
// order of the stacks and of the notifications in them and sorts nothing itself, so a wrong order
// shows up in the comparison.
std::vector<DrawnStack> drawn(const std::vector<DeliveredNotification>& delivered,
                              const std::set<std::string>& expanded) {
    std::vector<DrawnStack> stacks;
    for (const NotificationStack& stack : notificationStacks(delivered, expanded)) {
        DrawnStack shown{.threadId = stack.threadId, .ids = {}, .expanded = stack.expanded};
        for (const DeliveredNotification& notification : stack.notifications) {
            shown.ids.push_back(notification.id);
        }
        stacks.push_back(std::move(shown));
    }
    return stacks;
}

// `count` notifications, the newest first, the thread of each chosen by `threadOf(id)`.
template <typename ThreadOf>
std::vector<DeliveredNotification> newestFirst(std::uint64_t count, ThreadOf threadOf) {
    // `threadOf` may return a literal or a std::string, since inThread takes its thread as a
    // std::string. The count goes down to 1 and stops at 0, before the unsigned id could wrap; a
    // count of 0 gives an empty list.
    std::vector<DeliveredNotification> delivered;
    for (std::uint64_t id = count; id >= 1; --id) {
        delivered.push_back(inThread(id, threadOf(id)));
    }
    return delivered;
}

// Expected ids from `newest` down to `oldest`, `step` apart; the step must not be 0, or the loop
// would not end.
std::vector<std::uint64_t> idsFrom(std::uint64_t newest, std::uint64_t oldest, std::uint64_t step) {
    std::vector<std::uint64_t> ids;
    // The ids are unsigned, so a step below zero wraps to a huge number, which `id >= oldest`
    // alone would let through. In idsFrom(61, 1, 4) the id after 1 wraps far above 61, and `id <=
    // newest` ends the loop. In idsFrom(64, 4, 4) the id after 4 is 0, and the lower bound ends
    // it.
    for (std::uint64_t id = newest; id >= oldest && id <= newest; id -= step) {
        ids.push_back(id);
    }
    return ids;
}

// One call of the grouping: `delivered` and `expanded` go in, `stacks` must come out. `expanded`
// may name a thread with a single notification or with none; some rows do so on purpose.
struct GroupingCase {
    std::string name;
    std::vector<DeliveredNotification> delivered;  // Newest first.
    std::set<std::string> expanded;
    std::vector<DrawnStack> stacks;
};

TEST(NotificationStacksTest, NotificationsGroupIntoStacksOrderedByTheirNewest) {
    // The threads are interleaved, so a stack has to collect notifications that are not
    // neighbours: chat-1 gets 5 and 2. The newest ids 5, 4 and 3 put chat-1 first, then the stack
    // without a thread, then chat-2.
    const std::vector<DeliveredNotification> mixed = {inThread(5, "chat-1"), inThread(4, ""),
                                                      inThread(3, "chat-2"), inThread(2, "chat-1"),
                                                      inThread(1, "")};
    // The last row spreads the ids over four threads by their remainder: 64, 60 and so on down to
    // 4 have no thread, while 63 down to 3 go to "t3". Its expected ids are written out for a
    // limit of 64, 16 to a stack, so they must change together with kMaxDeliveredNotifications.
    const std::vector<GroupingCase> cases = {
        {"nothing delivered, no stack", {}, {}, {}},
        {"the app's notifications without a thread are one stack, newest first",
         newestFirst(3, [](std::uint64_t) { return ""; }),
         {},
         {{"", {3, 2, 1}, false}}},
        {"one stack per thread besides the app's, ordered by their newest",
         mixed,
         {},
         {{"chat-1", {5, 2}, false}, {"", {4, 1}, false}, {"chat-2", {3}, false}}},
        {"an expanded stack is drawn expanded, the others folded",
         mixed,
         {"chat-1"},
         {{"chat-1", {5, 2}, true}, {"", {4, 1}, false}, {"chat-2", {3}, false}}},
        {"a stack of one is drawn as its notification, never expanded",
         mixed,
         {"chat-2", ""},
         {{"chat-1", {5, 2}, false}, {"", {4, 1}, true}, {"chat-2", {3}, false}}},
        {"a thread without notifications is no stack", mixed, {"chat-9"}, drawn(mixed, {})},
        {"a full Notification Center keeps every notification in its stack",
         newestFirst(
             kMaxDeliveredNotifications,
             [](std::uint64_t id) { return id % 4 == 0 ? "" : "t" + std::to_string(id % 4); }),
         {},
         {{"", idsFrom(64, 4, 4), false},
          {"t3", idsFrom(63, 3, 4), false},
          {"t2", idsFrom(62, 2, 4), false},
          {"t1", idsFrom(61, 1, 4), false}}},
    };
    for (const GroupingCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(drawn(row.delivered, row.expanded), row.stacks);
    }
}

// The phone on the home screen with the app's stack of three, chat-1's of two and chat-2's of
// one, each folded.
PhoneState withStacks() {
    // Each case below starts from a copy of this state, so no case sees what another did.
    PhoneState state;
    state.screen = PhoneScreen::home;
    state.notificationsAllowed = true;
    state.delivered = {inThread(6, "chat-1"), inThread(5, ""), inThread(4, "chat-2"),
                       inThread(3, "chat-1"), inThread(2, ""), inThread(1, "")};
    // One above the highest id in use. The cases rely on it: the first push after this state is
    // expected as 7, the second as 8.
    state.nextNotificationId = 7;
    return state;
}

// A passive push: it goes to the Notification Center alone, without a banner to expire.
PushReceived quietPush(std::string threadId) {
    // Each call gives the same "a-new", and the cases still expect two such pushes in a row to
    // become two notifications, 7 and 8.
    PushPresentation presentation;
    presentation.alert.body = "New";
    presentation.threadId = std::move(threadId);
    presentation.level = InterruptionLevel::passive;
    return PushReceived{"a-new", presentation};
}

// A start state, the events applied to it in order, and what must hold once the last one is done.
struct ActionCase {
    std::string name;
    PhoneState before;
    std::vector<PhoneEvent> events;
    std::vector<DrawnStack> stacks;  // After the events.
    std::set<std::string> expanded;  // What the phone keeps of them.
    // Covers the last event's effects only. Left out, the effects are not compared; an empty list
    // is different and demands that the last event had none.
    std::optional<std::vector<PhoneEffect>> lastEffects{};
};

TEST(NotificationStacksTest, TheUserExpandsFoldsAndClearsStacks) {
    const PhoneState start = withStacks();
    // The start state as drawn, also used piecewise in the expectations: folded[0] is chat-1,
    // folded[1] the stack without a thread, folded[2] chat-2. Changing the order here changes what
    // those rows expect.
    const std::vector<DrawnStack> folded = {
        {"chat-1", {6, 3}, false}, {"", {5, 2, 1}, false}, {"chat-2", {4}, false}};
    // An event that changes a stack must publish the new state; one that changes nothing must have
    // no effect at all.
    const std::vector<PhoneEffect> published = {PublishState{}};
    const std::vector<PhoneEffect> nothing = {};

    // Full, with the two oldest in a thread of their own.
    PhoneState full = start;
    // Ids 2 and 1 are in "old". Two pushes then bring 65 and 66 and push out 1 and 2, which leaves
    // 66 down to 3 in a single stack and "old" with nothing.
    full.delivered = newestFirst(kMaxDeliveredNotifications,
                                 [](std::uint64_t id) { return id <= 2 ? "old" : ""; });
    full.nextNotificationId = kMaxDeliveredNotifications + 1;

    // Locked, with the two newest listed on the lock screen; the others came before the lock.
    PhoneState locked = start;
    locked.locked = true;
    locked.lit = true;
    // Marks 6 (chat-1) and 5 (no thread). Clearing chat-1 while locked must therefore take 6 and
    // leave 3, and chat-1 drops to the last place because its newest is now 3, below 5 and 4.
    for (auto& notification : locked.delivered) {
        notification.onLockScreen = notification.id >= 5;
    }

    // Rows about a stack that comes back send two pushes, not one: a stack of one is never drawn
    // expanded, so a single push would look folded even if the phone still remembered the
    // expansion.
    const std::vector<ActionCase> cases = {
        {"a folded stack's top expands it",
         start,
         {StackExpanded{"chat-1"}},
         {{"chat-1", {6, 3}, true}, folded[1], folded[2]},
         {"chat-1"},
         published},
        {"an expanded stack expanded again stays as it is",
         start,
         {StackExpanded{"chat-1"}, StackExpanded{"chat-1"}},
         {{"chat-1", {6, 3}, true}, folded[1], folded[2]},
         {"chat-1"},
         nothing},
        {"a stack of one has nothing to expand",
         start,
         {StackExpanded{"chat-2"}},
         folded,
         {},
         nothing},
        {"a thread without notifications has no stack to expand",
         start,
         {StackExpanded{"chat-9"}},
         folded,
         {},
         nothing},
        {"Show Less folds it",
         start,
         {StackExpanded{""}, StackExpanded{"chat-1"}, StackFolded{""}},
         {{"chat-1", {6, 3}, true}, folded[1], folded[2]},
         {"chat-1"},
         published},
        {"a folded stack folded again stays as it is",
         start,
         {StackFolded{""}},
         folded,
         {},
         nothing},
        {"an expanded stack that gains a notification stays expanded, and goes to the top",
         start,
         {StackExpanded{""}, quietPush("")},
         {{"", {7, 5, 2, 1}, true}, folded[0], folded[2]},
         {""}},
        {"a folded stack that gains a notification stays folded",
         start,
         {StackExpanded{"chat-1"}, quietPush("")},
         {{"", {7, 5, 2, 1}, false}, {"chat-1", {6, 3}, true}, folded[2]},
         {"chat-1"}},
        {"a notification opened from an expanded stack goes; the stack stays expanded",
         start,
         {StackExpanded{""}, NotificationOpened{5}},
         {folded[0], folded[2], {"", {2, 1}, true}},
         {""}},
        {"a stack whose notifications were all opened is forgotten: it comes back folded",
         start,
         {StackExpanded{"chat-1"}, NotificationOpened{6}, NotificationOpened{3}, HomePressed{},
          quietPush("chat-1"), quietPush("chat-1")},
         {{"chat-1", {8, 7}, false}, folded[1], folded[2]},
         {}},
        {"a stack's Clear takes its notifications; the other stacks stay as they were",
         start,
         {StackExpanded{""}, StackExpanded{"chat-1"}, StackCleared{""}},
         {{"chat-1", {6, 3}, true}, folded[2]},
         {"chat-1"},
         published},
        {"a stack's Clear on the lock screen takes what the lock screen lists of it",
         locked,
         {StackCleared{"chat-1"}},
         {folded[1], folded[2], {"chat-1", {3}, false}},
         {},
         published},
        {"a cleared stack comes back folded",
         start,
         {StackExpanded{""}, StackCleared{""}, quietPush(""), quietPush("")},
         {{"", {8, 7}, false}, folded[0], folded[2]},
         {}},
        {"a Clear of a thread without notifications changes nothing",
         start,
         {StackCleared{"chat-9"}},
         folded,
         {},
         nothing},
        {"clearing the Notification Center folds every stack",
         start,
         {StackExpanded{""}, StackExpanded{"chat-1"}, NotificationsCleared{}},
         {},
         {},
         published},
        {"a stack whose last notifications make way for newer ones is forgotten",
         full,
         {StackExpanded{"old"}, quietPush(""), quietPush("")},
         {{"", idsFrom(66, 3, 1), false}},
         {}},
        {"notifications turned off forget every stack",
         start,
         {StackExpanded{"chat-1"}, NotificationsSwitched{false}},
         {},
         {}},
    };
    for (const ActionCase& row : cases) {
        SCOPED_TRACE(row.name);
        PhoneUpdate update{row.before, {}};
        for (const PhoneEvent& event : row.events) {
            // Each call takes over the previous state, and its result replaces state and effects
            // together. After the loop `update.effects` therefore belongs to the last event alone.
            update = updatePhone(std::move(update.state), event);
        }
        EXPECT_EQ(drawn(update.state.delivered, update.state.expandedStacks), row.stacks);
        // Checked apart from the drawing, which hides leftovers: a thread that stays in the set
        // with one notification or none is not drawn expanded, yet would open by itself once it
        // had two again.
        EXPECT_EQ(update.state.expandedStacks, row.expanded);
        if (row.lastEffects) {
            EXPECT_EQ(update.effects, *row.lastEffects);
        }
    }
}

// The page draws the stacks as the "phone" message carries them, with no grouping of its own.
TEST(NotificationStacksTest, ThePhoneMessageCarriesTheStacks) {
    PhoneState state = withStacks();
    // Set directly rather than through events, since only the message is under test here. One
    // expanded stack among folded ones shows that the flag is carried per stack.
    state.expandedStacks = {""};
    state.notificationCenterShown = true;
    const PhoneDevice device{"iPhone", "26.2"};
    const nlohmann::json tree = nlohmann::json::object();
    const std::optional<std::string> pasteboard;
    // Goes through the text and back, so the checks see what the page would parse. The parsed
    // value is const, and nlohmann's operator[] on a const object needs the key to exist: it adds
    // nothing.
    const auto message =
        nlohmann::json::parse(toText(PhoneMessage{state, {device, tree, pasteboard}}));
    const auto& center = message["phone"]["notificationCenter"];
    EXPECT_EQ(center["shown"], true);
    // Picks out the thread, the flag and the bodies, so further fields in the message do not
    // disturb the comparison, while the order of stacks and notifications still counts.
    nlohmann::json stacks = nlohmann::json::array();
    for (const auto& stack : center["stacks"]) {
        nlohmann::json bodies = nlohmann::json::array();
        for (const auto& notification : stack["notifications"]) {
            bodies.push_back(notification["body"]);
        }
        // Three elements in braces, the first a string, become a JSON array and not an object,
        // which matches the rows of the expected text.
        stacks.push_back({stack["threadId"], stack["expanded"], bodies});
    }
    EXPECT_EQ(stacks, nlohmann::json::parse(R"([
        ["chat-1", false, ["Body 6", "Body 3"]],
        ["", true, ["Body 5", "Body 2", "Body 1"]],
        ["chat-2", false, ["Body 4"]]])"));
}

}  // namespace
}  // namespace corvane
