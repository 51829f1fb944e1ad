/*
 * Checks the writer in three ways: a broad sample must read back equal through the reader, a small
 * dictionary must give an exact text, and values XML cannot carry must give no text at all. The
 * first check relies on the reader and on value equality, while the second pins the layout without
 * them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "PrintValue.h"
#include "plist/Reader.h"
#include "plist/Writer.h"

namespace qmh::plist {
namespace {

// Gathers edge cases: an empty key, markup in keys and text, a raw CR, and the first and last
// second of years 1 to 9999.
Value sample() {
    // 300 bytes become 400 base64 characters, which spread over several lines. The one-byte and
    // two-byte items below end in two and one padding signs.
    Data bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    return Value(Dictionary{
        {"string", Value("a & b < c > d \"q\" 'a' \r\n\t end \xE2\x82\xAC")},
        {"", Value("empty key")},
        {"k&<>", Value("")},
        {"ints", Value(Array{Value::integer(0), Value::integer(-1),
                             Value::integer(std::numeric_limits<int64_t>::min()),
                             Value(Integer::fromUnsigned(UINT64_MAX))})},
        {"reals", Value(Array{Value(0.1), Value(-2.5e-300), Value(1e308), Value(3.0),
                              Value(std::numeric_limits<double>::infinity()),
                              Value(std::numeric_limits<double>::quiet_NaN())})},
        {"bools", Value(Array{Value(true), Value(false)})},
        {"data", Value(bytes)},
        {"data1", Value(Data{1})},
        {"data2", Value(Data{1, 2})},
        {"nodata", Value(Data{})},
        {"dates",
         Value(Array{Value(Date{0}), Value(Date{-62135596800}), Value(Date{253402300799})})},
        {"nested", Value(Dictionary{{"empty", Value()}, {"list", Value(Array{})}})},
    });
}

TEST(PlistWriter, OutputReadsBackToTheSameValue) {
    const Value v = sample();
    const auto text = writeXml(v);
    ASSERT_TRUE(text);
    const ReadResult r = read(*text);
    ASSERT_TRUE(r.value) << r.error << "\n" << *text;
    // Holds although the sample contains NaN, because value equality treats NaN as equal to
    // itself.
    EXPECT_EQ(*r.value, v);
    // Scalars at the top level too.
    for (const Value& scalar : {Value("x"), Value::integer(5), Value(false), Value(Data{9})}) {
        const auto t = writeXml(scalar);
        ASSERT_TRUE(t);
        EXPECT_EQ(read(*t).value, scalar);
    }
}

TEST(PlistWriter, WritesTheStandardLayout) {
    // Given with b first; the expected text has a first, so the order of the keys is tested as
    // well.
    const auto text = writeXml(Value(Dictionary{{"b", Value::integer(2)}, {"a", Value(true)}}));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>a</key>\n"
              "\t<true/>\n"
              "\t<key>b</key>\n"
              "\t<integer>2</integer>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(PlistWriter, RefusesWhatXmlCannotCarry) {
    // In turn: a control character, a NUL, a byte UTF-8 does not use, a cut-off sequence, a
    // surrogate, U+FFFF and an overlong slash.
    const char* bad[] = {"\x01",         "a\0b",         "\xFF",    "\xC3",
                         "\xED\xA0\x80", "\xEF\xBF\xBF", "\xC0\xAF"};
    for (const char* s : bad) {
        SCOPED_TRACE(s);
        // The entry starting with a holds a NUL, where a length count would stop after one
        // character, so its length of 3 is given by hand.
        const std::string str(s, s[0] == 'a' ? 3 : std::char_traits<char>::length(s));
        EXPECT_FALSE(writeXml(Value(str)));
        // The same bytes as a key, which the writer must check just as it does a string.
        EXPECT_FALSE(writeXml(Value(Dictionary{{str, Value(true)}})));
    }
    EXPECT_FALSE(writeXml(Value(Date{253402300800})));  // year 10000
    EXPECT_FALSE(writeXml(Value(Date{-62135596801})));  // year 0
    // Tab, LF and CR are the control characters below U+0020 that XML 1.0 allows.
    EXPECT_TRUE(writeXml(Value("\t\n\r \xF0\x9F\x98\x80")));
}

}  // namespace
}  // namespace qmh::plist
