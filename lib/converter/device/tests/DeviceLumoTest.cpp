// The Lumo against a virtual Lumo box: bring-up, its output vocabularies, the no-op
// dual-link colour space and a profile round trip.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FamilyRig.h"
#include "converter/VantrelwoodDeviceLumo.h"

namespace {

using namespace qmh::converter::test;
using enum BoxSelector;

// The tests put a fresh device on a virtual box of this model and follow one path: preset raw box
// words, clear the call log, call a device method, then compare the words or the log with a table
// row. The log is cleared after the presets so that only the device's own calls are counted. Both
// kinds of output share one colour-space word: bits 4-5 belong to analog, bits 2-3 and 6-7 to SDI.
struct LumoRig : ModelRig<VantrelwoodDeviceLumo> {
    LumoRig() : ModelRig(modelBox(kModelID_Lumo)) {}
};

TEST(DeviceLumo, DefaultName) {
    LumoRig rig;
    EXPECT_EQ(rig.dev->getDefaultName(), u"Vantrelwood Lumo");
    EXPECT_EQ(rig.dev->getName(), u"Vantrelwood Lumo");
}

TEST(DeviceLumo, BringUpForcesTheDualLink422Input) {
    struct Case {
        uint64_t misc;
        bool written;
        uint64_t after;
    };
    // Bit 0 has to be set after bring-up. 0x20 keeps bit 5 and becomes 0x21; 0xDA loses bits 3, 4,
    // 6 and 7, keeps bit 1 and becomes 0x03. 0x21 already fits, so no write is expected.
    const Case cases[] = {
        {0x20, true, 0x21}, {0x00, true, 0x01}, {0x21, false, 0x21}, {0xDA, true, 0x03}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misc);
        LumoRig rig;
        rig.preset(SetMiscSettings, {c.misc});
        rig.sim->clearCalls();
        ASSERT_TRUE(rig.dev->initialiseHardware());
        EXPECT_TRUE(rig.dev->isHardwareUsable());
        EXPECT_EQ(rig.sim->callsOf(SetMiscSettings).size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(rig.word(SetMiscSettings), c.after);
        }
        // Correcting the word during bring-up must not notify the owner.
        EXPECT_EQ(rig.owner.changes, 0);
    }
}

TEST(DeviceLumo, BringUpFailsWhenTheMiscWordCannotBeRead) {
    LumoRig rig;
    rig.sim->failSelector(GetMiscSettings, kIOReturnNotReady);
    EXPECT_FALSE(rig.dev->initialiseHardware());
    EXPECT_FALSE(rig.dev->isHardwareUsable());
}

TEST(DeviceLumo, AnalogOutputVocabulary) {
    struct Case {
        uint32_t value;
        bool accepted;
        uint64_t source, colourspace;
    };
    // Values 1 and 2 share source 1 and differ only in colour-space bits 4-5, 01 against 11; 128
    // selects source 4 with 11.
    const Case cases[] = {
        {1, true, 1, 0x10}, {2, true, 1, 0x30}, {128, true, 4, 0x30},
        {64, false, 0, 0},  {32, false, 0, 0},  {0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LumoRig rig;
        rig.preset(SetAnalogVideoSource, {2, 2});
        // Bits 6-7 belong to the SDI choice and must survive: value 1 has to end as 0xC0 | 0x10 =
        // 0xD0.
        rig.preset(SetOutputColourspaceSettings, {0xC0});
        rig.sim->clearCalls();
        _VantrelwoodPort p = analogOutPort(c.value);
        ASSERT_EQ(rig.dev->setAnalogVideoOutSrc(&p), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(rig.writes().empty());
            continue;
        }
        EXPECT_EQ(rig.word(SetAnalogVideoSource, 2), c.source);
        EXPECT_EQ(rig.word(SetOutputColourspaceSettings), 0xC0 | c.colourspace);
        // Zero is no accepted value, so a match below can come only from the getter decoding the
        // words.
        _VantrelwoodPort back = analogOutPort(0);
        ASSERT_TRUE(rig.dev->getAnalogVideoOutSrc(&back));
        EXPECT_EQ(back.value, c.value);
    }
}

TEST(DeviceLumo, AnalogOutputReadRepairs) {
    struct Case {
        uint64_t source, colourspace;
        uint32_t reported;
        size_t writes;
        uint64_t sourceAfter, colourspaceAfter;
    };
    // The getter also writes. Source 2 is outside the vocabulary and falls back to 1; source 1
    // with bits 10 falls back to 01. Each such correction changes one word and costs one write.
    const Case cases[] = {
        {4, 0x10, 128, 0, 4, 0x10},  // S-Video with YUV bits stays as it is
        {4, 0x00, 128, 1, 4, 0x30},  // bits 00 are repaired to 11
        {4, 0x30, 128, 0, 4, 0x30},  // repaired, nothing differs
        {1, 0x30, 2, 0, 1, 0x30},   {1, 0x10, 1, 0, 1, 0x10},
        {1, 0x20, 1, 1, 1, 0x10},   {2, 0x10, 1, 1, 1, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << "/" << c.colourspace);
        LumoRig rig;
        rig.preset(SetAnalogVideoSource, {2, c.source});
        rig.preset(SetOutputColourspaceSettings, {c.colourspace});
        rig.sim->clearCalls();
        _VantrelwoodPort p = analogOutPort(0);
        ASSERT_TRUE(rig.dev->getAnalogVideoOutSrc(&p));
        EXPECT_EQ(p.value, c.reported);
        EXPECT_EQ(rig.writes().size(), c.writes);
        EXPECT_EQ(rig.word(SetAnalogVideoSource, 2), c.sourceAfter);
        EXPECT_EQ(rig.word(SetOutputColourspaceSettings), c.colourspaceAfter);
    }
}

TEST(DeviceLumo, SdiOutputVocabulary) {
    struct Case {
        uint32_t value;
        bool accepted;
        uint64_t source, colourspace;
    };
    // The colour space starts with bits 2-3 and 6-7 set; each choice clears its own pair.
    const Case cases[] = {
        {1, true, 2, 0xC3}, {8, true, 1, 0x0F}, {16, false, 0, 0},
        {64, false, 0, 0},  {2, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LumoRig rig;
        rig.preset(SetSDIVideoSource, {0, 2});
        rig.preset(SetSDIVideoSource, {1, 2});
        rig.preset(SetOutputColourspaceSettings, {0xCF});
        rig.preset(SetDownconverterSettings, {3});
        rig.sim->clearCalls();
        _VantrelwoodPort p = sdiOutPort(c.value);
        ASSERT_EQ(rig.dev->setSdiVideoOutSrc(&p), c.accepted);
        // SDI routing must not consult the downconverter at all, so even a read counts as a
        // failure, for refused values too.
        EXPECT_TRUE(rig.sim->callsOf(GetDownconverterSettings).empty());
        EXPECT_TRUE(rig.sim->callsOf(SetDownconverterSettings).empty());
        if (!c.accepted) {
            EXPECT_TRUE(rig.writes().empty());
            continue;
        }
        rig.expectSdiOutWords(c.source, c.colourspace);
        _VantrelwoodPort back = sdiOutPort(0);
        ASSERT_TRUE(rig.dev->getSdiVideoOutSrc(&back));
        EXPECT_EQ(back.value, c.value);
        EXPECT_EQ(rig.word(SetDownconverterSettings), 3u);
    }
}

TEST(DeviceLumo, SdiOutputReadMakesOutputOneFollow) {
    struct Case {
        uint64_t first, second, colourspace;
        uint32_t reported;
        uint64_t source, colourspaceAfter;
    };
    // Output 0 decides: sources 1 and 2 are reported as 8 and settle on source 1. Reading also
    // clears the bit pair of the reported value, 0x04 for value 1 and 0x40 for value 8. Source 3
    // is treated like 2.
    const Case cases[] = {
        {2, 1, 0x00, 1, 2, 0x00}, {2, 2, 0x04, 1, 2, 0x00}, {1, 2, 0x40, 8, 1, 0x00},
        {1, 1, 0x0C, 8, 1, 0x0C},  // the analog bits do not matter for SDI in
        {3, 3, 0x0C, 1, 2, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "/" << c.colourspace);
        LumoRig rig;
        rig.preset(SetSDIVideoSource, {0, c.first});
        rig.preset(SetSDIVideoSource, {1, c.second});
        rig.preset(SetOutputColourspaceSettings, {c.colourspace});
        _VantrelwoodPort p = sdiOutPort(0);
        ASSERT_TRUE(rig.dev->getSdiVideoOutSrc(&p));
        EXPECT_EQ(p.value, c.reported);
        rig.expectSdiOutWords(c.source, c.colourspaceAfter);
    }
}

TEST(DeviceLumo, RoutingFailsWhenTheBoxFails) {
    const BoxSelector failing[] = {GetSDIVideoSource, GetOutputColourspaceSettings,
                                   SetSDIVideoSource};
    for (BoxSelector selector : failing) {
        SCOPED_TRACE(boxMethod(selector).name);
        LumoRig rig;
        // Value 1 needs source 2, so starting both outputs at 1 gives the setter something to
        // write and lets it reach the failing write selector.
        rig.preset(SetSDIVideoSource, {0, 1});
        rig.preset(SetSDIVideoSource, {1, 1});
        rig.sim->failSelector(selector, kIOReturnNotReady);
        _VantrelwoodPort p = sdiOutPort(1);
        EXPECT_FALSE(rig.dev->setSdiVideoOutSrc(&p));
        _VantrelwoodPort a = analogOutPort(2);
        // The analog route lives partly in the shared colour-space word, so both its setter and
        // its getter fail without it.
        if (selector == GetOutputColourspaceSettings) {
            EXPECT_FALSE(rig.dev->setAnalogVideoOutSrc(&a));
            EXPECT_FALSE(rig.dev->getAnalogVideoOutSrc(&a));
        }
    }
}

TEST(DeviceLumo, DualLinkColourspaceIsANoOp) {
    LumoRig rig;
    rig.sim->clearCalls();
    // An arbitrary marker: the getter reports success yet leaves the caller's variable as it was.
    uint32_t colourspace = 77;
    EXPECT_TRUE(rig.dev->getDuallinkInputColourspace(&colourspace));
    EXPECT_EQ(colourspace, 77u);
    EXPECT_TRUE(rig.dev->setDuallinkInputColourspace(4));
    EXPECT_TRUE(rig.dev->validateDownconverterMode());
    EXPECT_TRUE(rig.sim->calls().empty());
}

TEST(DeviceLumo, ProfileRestoresTheRouting) {
    LumoRig rig;
    ASSERT_TRUE(rig.dev->initialiseHardware());
    _VantrelwoodPort a = analogOutPort(128);
    _VantrelwoodPort s = sdiOutPort(1);
    ASSERT_TRUE(rig.dev->setAnalogVideoOutSrc(&a));
    ASSERT_TRUE(rig.dev->setSdiVideoOutSrc(&s));
    ASSERT_TRUE(rig.dev->createProfileOfSettings("Studio"));
    // Raw box words are kept because the getters may rewrite what they read.
    const uint64_t analog = rig.word(SetAnalogVideoSource, 2);
    const uint64_t sdi = rig.word(SetSDIVideoSource, 0);
    const uint64_t colourspace = rig.word(SetOutputColourspaceSettings);

    a.value = 2;
    s.value = 8;
    ASSERT_TRUE(rig.dev->setAnalogVideoOutSrc(&a));
    ASSERT_TRUE(rig.dev->setSdiVideoOutSrc(&s));
    // Values 128 and 2 both use colour-space bits 0x30, so the source, 4 against 1, is what shows
    // that the route moved before the profile is applied.
    ASSERT_NE(rig.word(SetAnalogVideoSource, 2), analog);

    ASSERT_TRUE(rig.dev->initialiseFromProfile("Studio"));
    EXPECT_EQ(rig.word(SetAnalogVideoSource, 2), analog);
    rig.expectSdiOutWords(sdi, colourspace);
    EXPECT_EQ(rig.dev->getCurrentProfile(), "Studio");
}

}  // namespace
