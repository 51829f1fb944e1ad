/*
 * Checks the two conversions a run of Spindrel relies on: argument text to card index, and
 * preference dictionary to idle operation number.
 */
#include <gtest/gtest.h>

#include "spindrel/CardIndex.h"
#include "spindrel/PreferencesWriter.h"

namespace {

// A negative number wraps into 32 unsigned bits, so "-2" becomes 4294967294. Text beyond 64 bits
// saturates first: the low half of the largest value is all ones, that of the smallest is 0.
TEST(CardIndex, ReadsLeadingDigitsAsAtoiDoes) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"0", 0},
        {"3", 3},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  +7", 7},
        {"\t-1", 4294967295u},
        {"-2", 4294967294u},
        {"- 1", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0},  // atoi's int keeps the low 32 bits
        {"9223372036854775807", 4294967295u},
        {"99999999999999999999999", 4294967295u},  // saturated, then the low 32 bits
        {"-99999999999999999999999", 0},
        {"1e3", 1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseCardIndex(text), expected) << '"' << text << '"';
    }
    EXPECT_EQ(parseCardIndex(nullptr), 0u);
}

TEST(IdleOperation, FromTheDictionary) {
    using qmh::plist::Dictionary;
    using qmh::plist::Value;
    const auto idle = [](Value v) {
        return idleOperationOfPreferences(Value(Dictionary{{"IdleOutputOperation", std::move(v)}}));
    };
    EXPECT_EQ(idle(Value("Black")), 0);
    EXPECT_EQ(idle(Value("Last Frame")), 1);
    EXPECT_EQ(idle(Value("Desktop Display")), 2);
    EXPECT_EQ(idle(Value("black")), 2);
    // The integer 1 is not taken as operation 1; a non-string counts as absent.
    EXPECT_EQ(idle(Value::integer(1)), 0);
    EXPECT_EQ(idleOperationOfPreferences(Value(Dictionary{})), 0);
    // Looking up a key in an array finds nothing, which also gives 0.
    EXPECT_EQ(idleOperationOfPreferences(Value(qmh::plist::Array{})), 0);
}

}  // namespace
