/*
 * Checks the functions that turn numbered formats into texts and back. Four converter pairs run
 * through one shared loop, where a text's position in its list is its number; the analogue
 * formats, the format classes and the string allocator follow other rules and have tests of their
 * own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hwprefs/HardwarePreferences.h"

namespace {

struct Converter {
    const char* name;
    const char* (*toText)(uint32_t);
    uint32_t (*toNumber)(std::string_view);
    std::vector<std::string> texts;
};

TEST(TextConverters, MapNumbersAndTextsBothWays) {
    const Converter converters[] = {
        {"video",
         QmhVideoFormatToString,
         StringToQmhVideoFormat,
         {"SDI", "HDMI", "Component", "Composite", "SVideo", "Optical SDI"}},
        {"audio format", QmhAudioFormatToString, StringToQmhAudioFormat, {"Analog", "AESEBU"}},
        {"audio source",
         QmhAudioSourceToString,
         StringToQmhAudioSource,
         {"Embedded", "AESEBU", "Analog", "AnalogXLR", "AnalogRCA"}},
        {"3d packing",
         Qmh3dPackingFormatToString,
         StringToQmh3DPackingFormat,
         {"SideBySideHalf", "LineByLine", "TopAndBottom", "FramePacking", "SideBySideFull",
          "LeftOnly", "RightOnly"}},
    };
    for (const auto& c : converters) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(c.toText(i), c.texts[i]);
            EXPECT_EQ(c.toNumber(c.texts[i]), i);
        }
        // One past the end and the largest number both fall back to the first text, so an unknown
        // number reads back as 0.
        EXPECT_EQ(c.toText(static_cast<uint32_t>(c.texts.size())), c.texts[0]);
        EXPECT_EQ(c.toText(0xFFFFFFFF), c.texts[0]);
        EXPECT_EQ(c.toNumber("unknown"), 0u);
        EXPECT_EQ(c.toNumber(""), 0u);
        // Exact comparison: case and blanks count.
        std::string lower = c.texts.back();
        // The last text has a number other than 0, so getting 0 for its lower-case form, such as
        // "optical sdi", shows a refusal.
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(ch));
        EXPECT_EQ(c.toNumber(lower), 0u);
    }
}

// Uses the general video format numbers, but only 3 and 4 give anything other than Component, and
// unknown or digital texts become 2.
TEST(TextConverters, AnalogVideoFormats) {
    const std::pair<uint32_t, const char*> toText[] = {
        {0, "Component"}, {1, "Component"}, {2, "Component"}, {3, "Composite"},
        {4, "SVideo"},    {5, "Component"}, {6, "Component"}, {0xFFFFFFFF, "Component"}};
    for (const auto& [format, text] : toText)
        EXPECT_STREQ(QmhAnalogVideoFormatToString(format), text);
    EXPECT_EQ(StringToAnalogQmhVideoFormat("HDMI"), 2u);
    EXPECT_EQ(StringToAnalogQmhVideoFormat("Optical SDI"), 2u);
    EXPECT_EQ(StringToAnalogQmhVideoFormat("bogus"), 2u);
    EXPECT_EQ(StringToAnalogQmhVideoFormat("Composite"), 3u);
    EXPECT_EQ(StringToAnalogQmhVideoFormat("SVideo"), 4u);
}

TEST(TextConverters, FormatClasses) {
    for (uint32_t f = 0; f < 10; ++f) {
        // Numbers from 5 up count as digital even past the last named one.
        EXPECT_EQ(IsDigitalQmhVideoFormat(f), f == 0 || f == 1 || f >= 5) << f;
        EXPECT_EQ(IsSdQmhVideoFormat(f), f == 3 || f == 4) << f;
    }
}

// The caller releases the result with free(). Empty text still gives an allocation, while null
// marks text that is not ASCII.
TEST(TextConverters, AllocCString) {
    char* s = AllocCStringWithCFString("Component");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "Component");
    std::free(s);
    s = AllocCStringWithCFString("");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    std::free(s);
    EXPECT_EQ(AllocCStringWithCFString("caf\xC3\xA9"), nullptr);
}

}  // namespace
