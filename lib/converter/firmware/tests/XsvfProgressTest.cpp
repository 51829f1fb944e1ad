// Progress in percent of the program read, once per change. The last percent reported is kept
// from the start of the process (0) and from one play to the next: a play reports its first
// percent only when it differs from where the one before ended.
#include <gtest/gtest.h>

#include <vector>

#include "PlaySupport.h"
#include "XsvfWriter.h"
#include "converter/XsvfPlayer.h"
#include "converter/XsvfPorts.h"

namespace qmh::converter::test {
namespace {

std::vector<int> gReported;

void record(int percent) {
    gReported.push_back(percent);
}

std::vector<int> percentsFrom(int first) {
    std::vector<int> percents;
    for (int p = first; p <= 100; ++p) {
        percents.push_back(p);
    }
    return percents;
}

// A comment long enough that the program, XCOMPLETE last, has `size` bytes.
std::vector<uint8_t> programOf(size_t size) {
    return XsvfWriter().comment(std::string(size - 3, 'c')).complete().bytes();
}

// Stops at its first byte, an illegal command: its last percent is 0.
std::vector<uint8_t> stoppedAtZero() {
    auto program = programOf(1000);
    program[0] = 5;
    return program;
}

TEST(XsvfProgressTest, EachPercentOnceWhereItDiffersFromTheLastReported) {
    SetXsvfProgressCB(record);
    const struct {
        const char* name;
        std::vector<uint8_t> program;
        std::vector<int> reported;
    } plays[] = {
        // Nothing reported yet: the last percent is 0, so the first 0 is not reported.
        {"first in the process", programOf(1000), percentsFrom(1)},
        {"after one that ended at 100", programOf(1000), percentsFrom(0)},
        {"one byte after 100", {XCOMPLETE}, {}},
        {"stopped at its first byte", stoppedAtZero(), {0}},
        {"after one stopped at 0", programOf(1000), percentsFrom(1)},
        {"above 32 bits of percent", programOf(50000000), percentsFrom(0)},
    };
    for (const auto& c : plays) {
        SCOPED_TRACE(c.name);
        gReported.clear();
        play(c.program);
        EXPECT_EQ(gReported, c.reported);
    }
    SetXsvfProgressCB(nullptr);
}

}  // namespace
}  // namespace qmh::converter::test
