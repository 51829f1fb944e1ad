// The string tables and the blocking delay.
#include "converter/PlatformAbstraction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// A null text means getString must return null. Rows 0/48 and 9/1 sit one past the last string of
// their tables, 10/0 names a table past the ten counted in the next test, and the row with
// language 1 asks for a language other than the 0 of the English index.
TEST(StringTables, Lookups) {
    struct Case {
        uint64_t table, string, language;
        const char* text;  // null: none
    };
    const Case cases[] = {
        {0, 0, 0, "An Error Occurred"},
        {0, 47, 0,
         "Another audio input is being embedded into this SDI channel. Do you want to embed this "
         "input instead?"},
        {0, 48, 0, nullptr},
        {10, 0, 0, nullptr},
        {0, 0, 1, nullptr},
        {3, 11, 0, "HDMI In to SDI 4:4:4 YUV Out"},
        {0, 6, 0,
         "This software update requires a USB connection between your computer and the "
         "Vantrelwood.\n\nPlease connect the USB cable now and select 'Update'."},
        {0, 28, 0,
         "Save a new custom name for your Vantrelwood for easy identification.  You can use up "
         "to %u unicode characters in a custom name"},
        {0, 39, 0,
         "The selected file was not in the expected format.  The lookup table could not be "
         "read."},
        {1, 7, 0, "SDI Channel 15 & 16"},
        {9, 0, 0, "Bi-Directional Converter"},
        {9, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The trace reads "0/47" for table 0, string 47. The language is left out, so the two 0/0
        // rows print the same trace.
        SCOPED_TRACE(std::to_string(c.table) + "/" + std::to_string(c.string));
        const char* text = PlatformAbstraction::getString(c.table, c.string, c.language);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            // ASSERT ends the whole test at the first missing text, so the rows after it are not
            // checked.
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
    }
}

TEST(StringTables, EveryTableCountsItsRows) {
    // Indexed by table id. Strings count from 0, so for table 0 with 48 rows, string 47 must exist
    // and string 48 must not.
    const uint64_t counts[kStringTableCount] = {48, 8, 8, 12, 3, 3, 2, 5, 5, 1};
    EXPECT_EQ(strTableIndex_Eng.language, 0u);
    for (uint64_t t = 0; t < kStringTableCount; ++t) {
        // Has to stop the test here, since the next lines dereference the pointer.
        ASSERT_NE(strTableIndex_Eng.tables[t], nullptr);
        EXPECT_EQ(strTableIndex_Eng.tables[t]->tableID, t);
        EXPECT_EQ(strTableIndex_Eng.tables[t]->count, counts[t]);
        EXPECT_NE(PlatformAbstraction::getString(t, counts[t] - 1, 0), nullptr);
        EXPECT_EQ(PlatformAbstraction::getString(t, counts[t], 0), nullptr);
    }
}

// At namespace scope because the recording lambda captures nothing.
std::vector<uint64_t> gSlept;

TEST(SleepMs, SeamRecordsInsteadOfSleeping) {
    const auto previous =
        qmh::converter::setSleepFunction([](uint64_t ms) { gSlept.push_back(ms); });
    PlatformAbstraction::sleepMs(9000);
    PlatformAbstraction::sleepMs(0);
    // Without this the recorder would stay installed, and the blocking test below would return at
    // once and miss its 30 ms.
    qmh::converter::setSleepFunction(previous);
    EXPECT_EQ(gSlept, (std::vector<uint64_t>{9000, 0}));
}

// Only a lower bound is checked, because the scheduler may wake the thread late. The steady clock
// keeps changes of the system time out of the result.
TEST(SleepMs, BlocksAtLeastTheTimeGiven) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    PlatformAbstraction::sleepMs(0);
    PlatformAbstraction::sleepMs(30);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
