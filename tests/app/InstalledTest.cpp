// A platform service has one implementation at a time: a second installation stops the
// process, and a test stands one in with a replacement that restores the first.
#include "platform/Installed.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct Clock {
    int id = 0;
};

TEST(InstalledDeathTest, InstallingASecondImplementationStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Clock first{1};
    Clock second{2};
    const Installed<Clock>::Scope installed(first);
    EXPECT_DEATH(Installed<Clock>::Scope again(second), "Clock.* is installed twice");
    EXPECT_EQ(Installed<Clock>::get().id, 1);
}

TEST(Installed, AReplacementStandsInAndRestoresTheInstalledOne) {
    Clock first{1};
    Clock second{2};
    {
        const Installed<Clock>::Scope installed(first);
        {
            const Installed<Clock>::Replacement replaced(second);
            EXPECT_EQ(Installed<Clock>::get().id, 2);
        }
        EXPECT_EQ(Installed<Clock>::get().id, 1);
    }
    EXPECT_FALSE(Installed<Clock>::isInstalled());
    // Once removed, a service may be installed again.
    const Installed<Clock>::Scope again(second);
    EXPECT_EQ(Installed<Clock>::get().id, 2);
}

}  // namespace
}  // namespace corvane
