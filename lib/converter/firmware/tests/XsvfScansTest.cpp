// Fixtures played the application's way: what the box clocks equals the scans written down.
#include <gtest/gtest.h>

#include <set>

#include "PlaySupport.h"
#include "XsvfFixtures.h"

namespace qmh::converter::test {
namespace {

// Each fixture carries both a program and the text of the scans it should cause. The play must
// reproduce that text and succeed.
TEST(XsvfScansTest, EachFixtureGivesItsWrittenScans) {
    for (const auto& fixture : scanFixtures()) {
        SCOPED_TRACE(fixture.name);
        const PlayResult result = play(fixture.program.bytes());
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(result.flag, 0);
        EXPECT_EQ(eventsAndEnd(result.trace), fixture.events);
        EXPECT_EQ(result.trace.violations, 0u);
        EXPECT_EQ(result.trace.pulses, 2 * result.stream.size());
        // Reading must reach the last byte, so a play that ends early fails even when its trace
        // matches.
        EXPECT_EQ(result.programRead, fixture.program.bytes().size());
    }
}

// Guards the fixtures' coverage: the codes recorded by their writers are merged into one set.
TEST(XsvfScansTest, FixturesUseEveryCommand) {
    std::set<uint8_t> used;
    for (const auto& fixture : scanFixtures()) {
        used.insert(fixture.program.commands().begin(), fixture.program.commands().end());
    }
    std::set<uint8_t> all;
    for (uint8_t code = 0; code < 24; ++code) {
        // Codes 5 and 6 have no writer method, which leaves 22 codes from 0 to 23.
        if (code != 5 && code != 6) {
            all.insert(code);
        }
    }
    // Equality works both ways: an unused command fails, and so does a code outside the list.
    EXPECT_EQ(used, all);
}

}  // namespace
}  // namespace qmh::converter::test
