// Progress in percent of the program read, once per change, kept between plays.
#include <gtest/gtest.h>

#include <vector>

#include "PlaySupport.h"
#include "XsvfWriter.h"
#include "converter/XsvfPorts.h"

namespace qmh::converter::test {
namespace {

std::vector<int> gReported;

void record(int percent) {
    gReported.push_back(percent);
}

std::vector<int> oneToHundred(bool withZero) {
    std::vector<int> percents;
    for (int p = withZero ? 0 : 1; p <= 100; ++p) {
        percents.push_back(p);
    }
    return percents;
}

// A comment long enough that the program, XCOMPLETE last, has `size` bytes.
std::vector<uint8_t> programOf(size_t size) {
    return XsvfWriter().comment(std::string(size - 3, 'c')).complete().bytes();
}

TEST(XsvfProgressTest, EachPercentOnceAndZeroOnlyAfterAnother) {
    SetXsvfProgressCB(record);
    // Leaves the last percent at 0: an illegal first command of a 1000-byte program.
    auto stop = programOf(1000);
    stop[0] = 5;
    Play(stop);

    for (const auto& [size, withZero] :
         std::vector<std::pair<size_t, bool>>{{1000, false}, {1000, true}, {50000000, true}}) {
        SCOPED_TRACE(size);
        gReported.clear();
        const PlayResult r = Play(programOf(size));
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.programRead, size);
        EXPECT_EQ(gReported, oneToHundred(withZero));
    }
    SetXsvfProgressCB(nullptr);
}

}  // namespace
}  // namespace qmh::converter::test
