// Texts filled in one pass and made literal for menus and window titles.
#include <gtest/gtest.h>

#include "vantrelwood-utility/Texts.h"

namespace qmh::vantrelwood {
namespace {

// The fill must be one pass: in the second row the first argument is itself "%@", and it has to
// stay in the result while "x" goes to the second placeholder. A placeholder with no argument left
// becomes empty text, and "%%" becomes one percent sign without using an argument.
TEST(Texts, FormatFillsOnePass) {
    struct Case {
        const char* format;
        QStringList args;
        const char* expected;
    };
    const Case cases[] = {
        {"%@ - %@", {"Halvern", "%2"}, "Halvern - %2"},
        {"%@ - %@", {"%@", "x"}, "%@ - x"},
        {"up to %u characters", {"31"}, "up to 31 characters"},
        {"%d%%", {"7"}, "7%"},
        {"'%@'", {"<b>x</b>"}, "'<b>x</b>'"},
        {"no args %u", {}, "no args "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatText(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected))
            << c.format;
    }
}

TEST(Texts, LiteralTitles) {
    EXPECT_EQ(literalMenuTitle("A & B\tC"), QStringLiteral("A && B C"));
    EXPECT_EQ(literalWindowTitle("Box [*] one"), QStringLiteral("Box [*][*] one"));
}

// The pair takes units 15 and 16 after fourteen letters, so a cut at 15 would fall inside it; the
// whole pair goes and 14 units remain.
TEST(Texts, CutNeverSplitsASurrogatePair) {
    const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xA5");  // one character, two units
    ASSERT_EQ(pair.size(), 2);
    const QString fourteen(14, u'a');
    EXPECT_EQ(cutToUnits(fourteen + pair, 15), fourteen);
    // With "b" in front, the pair starts at unit 16 and the cut falls between two characters, so
    // all 15 units are used.
    EXPECT_EQ(cutToUnits(fourteen + "b" + pair, 15), fourteen + "b");
    EXPECT_EQ(cutToUnits(fourteen, 15), fourteen);
    EXPECT_EQ(cutToUnits(QString(16, u'c'), 15), QString(15, u'c'));
}

TEST(Texts, TableTexts) {
    EXPECT_EQ(tableText(0, 0), QStringLiteral("An Error Occurred"));
    EXPECT_EQ(tableText(2, 6), QStringLiteral("SDI In to Analog Out Down Convert"));
    // An index past the end of a table gives empty text.
    EXPECT_TRUE(tableText(0, 9999).isEmpty());
    EXPECT_TRUE(tableText(0, 0, 1).isEmpty());
}

}  // namespace
}  // namespace qmh::vantrelwood
