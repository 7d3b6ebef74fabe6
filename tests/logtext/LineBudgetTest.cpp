/*
 * Feeds LineBudget made-up time points instead of reading the clock, so the tests need no
 * sleeping. The budget carries its count and window from one call of next to the following one, so
 * the order of calls matters.
 */
#include "logtext/LineBudget.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::logtext {
namespace {

using namespace std::chrono_literals;
using Decision = LineBudget::Decision;

TEST(LineBudget, WritesTheBudgetThenOneNoticeThenNothingUntilTheSecondEnds) {
    LineBudget budget(3);
    const LineBudget::Clock::time_point start{10s};
    std::vector<Decision> decisions;
    for (int line = 0; line < 6; ++line) {
        // The lines fall at 0 to 500 ms, all inside one window.
        decisions.push_back(budget.next(start + line * 100ms));
    }
    EXPECT_EQ(decisions,
              (std::vector{Decision::write, Decision::write, Decision::write,
                           Decision::writeSuppressNotice, Decision::drop, Decision::drop}));
    // The window began with the first line: just before its second ends, still nothing.
    EXPECT_EQ(budget.next(start + 999ms), Decision::drop);
    // Exactly one second after the start counts as a new window, which renews both the budget and
    // the notice.
    EXPECT_EQ(budget.next(start + 1s), Decision::write);
    EXPECT_EQ(budget.next(start + 1s), Decision::write);
    EXPECT_EQ(budget.next(start + 1s), Decision::write);
    EXPECT_EQ(budget.next(start + 1s), Decision::writeSuppressNotice);
}

TEST(LineBudget, AQuietConnectionNeverReachesTheLimit) {
    LineBudget budget(1);
    for (int second = 0; second < 5; ++second) {
        EXPECT_EQ(budget.next(LineBudget::Clock::time_point{} + second * 1s), Decision::write);
    }
}

}  // namespace
}  // namespace corvane::logtext
