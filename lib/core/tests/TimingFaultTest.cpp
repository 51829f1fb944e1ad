/*
 * Runs the Timing functions on a controlled gettimeofday, so that microsecond sums, carries into
 * seconds and failure paths can be checked exactly. Each test first sets the clock through the
 * fault layer, to a fixed time or to an error, then calls Timing and compares the results. Those
 * settings last beyond one call, so the fixture clears them before and after each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "FaultInjection.h"
#include "core/Timing.h"
#include "testsupport/DiagLines.h"
#include "testsupport/StderrCapture.h"

namespace {

using qmh::testsupport::diagLines;
using qmh::testsupport::StderrCapture;
using QMH::Util::Timing;
using ::testing::ElementsAre;

class TimingFault : public ::testing::Test {
protected:
    void SetUp() override { fault::reset(); }
    void TearDown() override { fault::reset(); }
};

TEST_F(TimingFault, DeadlineArithmetic) {
    struct Case {
        long nowSeconds, nowMicros;
        long long ahead;
        long seconds, nanos;
    };
    // The clock's micros and `ahead` are summed and whole seconds carried: 250000 + 2500000 =
    // 2750000 adds 2 to 100 and leaves 750000 micros, or 750000000 ns.
    const Case cases[] = {
        {100, 0, 0, 100, 0},
        {100, 500000, 0, 100, 500000000},
        {100, 0, 1000000, 101, 0},
        {100, 1, 999999, 101, 0},               // the sum is exactly one second
        {100, 999999, 999999, 101, 999998000},  // the largest sum
        {100, 999999, 1, 101, 0},
        {100, 250000, 2500000, 102, 750000000},
        {1700000000, 123456, 3600LL * 1000000 + 876544, 1700003601, 0},
    };
    for (const Case& c : cases) {
        fault::fixTime(c.nowSeconds, c.nowMicros);
        // No case expects a negative field, so one left unwritten fails the comparison.
        timespec deadline{-1, -1};
        ASSERT_EQ(Timing::TimespecForMicrosIntoFuture(c.ahead, &deadline), 0);
        EXPECT_EQ(deadline.tv_sec, c.seconds) << c.ahead;
        EXPECT_EQ(deadline.tv_nsec, c.nanos) << c.ahead;
    }
}

TEST_F(TimingFault, MicrosAreFormedIn64Bits) {
    // 4102444800 is past the signed 32-bit range, and 1700000000 x 1000000 needs more than 32
    // bits, so narrower arithmetic would give a wrong sum.
    for (long seconds : {0L, 1700000000L, 4102444800L}) {
        fault::fixTime(seconds, 999999);
        unsigned long long micros = 0;
        unsigned long long relative = 0;
        ASSERT_EQ(Timing::GetMicros(micros), 0);
        ASSERT_EQ(Timing::GetRelativeMicros(relative), 0);
        EXPECT_EQ(micros, static_cast<unsigned long long>(seconds) * 1000000ULL + 999999ULL);
        EXPECT_EQ(relative, micros);
    }
}

// A failing clock gives its error number, leaves the outputs alone and writes its lines.
TEST_F(TimingFault, ClockFailure) {
    StderrCapture capture;
    fault::fail(fault::kGettimeofday, EFAULT, 0, 0, -1);
    unsigned long long micros = 42;
    timespec deadline{7, 8};
    EXPECT_EQ(Timing::GetMicros(micros), EFAULT);
    EXPECT_EQ(Timing::GetRelativeMicros(micros), EFAULT);
    EXPECT_EQ(Timing::TimespecForMicrosIntoFuture(10, &deadline), EFAULT);
    EXPECT_EQ(micros, 42u);
    EXPECT_EQ(deadline.tv_sec, 7);
    EXPECT_EQ(deadline.tv_nsec, 8);
    // GetRelativeMicros goes through GetMicros, so its single failure writes two lines, the inner
    // one first.
    EXPECT_THAT(
        diagLines(capture.text()),
        ElementsAre("GetMicros: gettimeofday returned 14", "GetMicros: gettimeofday returned 14",
                    "GetRelativeMicros: GetMicros returned 14",
                    "TimespecForMicrosIntoFuture: gettimeofday returned 14"));
}

}  // namespace
