// Progress in percent of the program read, once per change; every play reports afresh from
// its own first percent, whatever the play before it left.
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

std::vector<int> zeroToHundred() {
    std::vector<int> percents;
    for (int p = 0; p <= 100; ++p) {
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

TEST(XsvfProgressTest, EveryPlayReportsEachPercentOnceFromItsFirst) {
    SetXsvfProgressCB(record);
    const struct {
        const char* name;
        std::vector<uint8_t> program;
        std::vector<int> reported;
    } plays[] = {
        {"first", programOf(1000), zeroToHundred()},
        {"again", programOf(1000), zeroToHundred()},
        // After a play that ended at 100: its only percent is 100 too.
        {"one byte", {XCOMPLETE}, {100}},
        {"stopped", stoppedAtZero(), {0}},
        {"after one stopped at 0", programOf(1000), zeroToHundred()},
        {"above 32 bits of percent", programOf(50000000), zeroToHundred()},
    };
    for (const auto& play : plays) {
        SCOPED_TRACE(play.name);
        gReported.clear();
        Play(play.program);
        EXPECT_EQ(gReported, play.reported);
    }
    SetXsvfProgressCB(nullptr);
}

}  // namespace
}  // namespace qmh::converter::test
