/*
 * Checks Timing against the real clock by bracketing: the clock is read before and after the
 * calls, and the results must fall between the two readings. The bounds hold only while the wall
 * clock is not set back during a test.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "core/Timing.h"

namespace {

using QMH::Util::Timing;

// Drops the part below a microsecond, so two close readings can be equal; the checks therefore use
// inclusive bounds.
unsigned long long realtimeMicros() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

TEST(Timing, MicrosFollowTheWallClock) {
    unsigned long long before = realtimeMicros();
    unsigned long long micros = 0;
    unsigned long long relative = 0;
    ASSERT_EQ(Timing::GetMicros(micros), 0);
    ASSERT_EQ(Timing::GetRelativeMicros(relative), 0);
    unsigned long long after = realtimeMicros();
    EXPECT_LE(before, micros);
    EXPECT_LE(micros, relative);
    EXPECT_LE(relative, after);
}

TEST(Timing, DeadlinesLieAheadByTheAskedAmount) {
    for (long long ahead : {0LL, 1LL, 999999LL, 1000000LL, 1500000LL, 3600LL * 1000000 + 7}) {
        unsigned long long before = realtimeMicros();
        timespec deadline{};
        ASSERT_EQ(Timing::TimespecForMicrosIntoFuture(ahead, &deadline), 0);
        unsigned long long after = realtimeMicros();
        EXPECT_GE(deadline.tv_nsec, 0);
        EXPECT_LT(deadline.tv_nsec, 1000000000);
        // A deadline built from whole microseconds has nanoseconds divisible by 1000, so the
        // division below loses nothing.
        EXPECT_EQ(deadline.tv_nsec % 1000, 0);
        unsigned long long at =
            static_cast<unsigned long long>(deadline.tv_sec) * 1000000 + deadline.tv_nsec / 1000;
        EXPECT_LE(before + ahead, at) << ahead;
        EXPECT_LE(at, after + ahead) << ahead;
    }
}

}  // namespace
