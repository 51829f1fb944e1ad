// The Halvern against a virtual Halvern box: bring-up, name, routing vocabularies, DVI output
// and options, LED, temperature and FPGA wait.
#include <gtest/gtest.h>

#include <cstring>

#include "FamilyRig.h"
#include "converter/VantrelwoodDeviceHalvern.h"

namespace {

using namespace qmh::converter::test;
using enum BoxSelector;

// The unnamed namespace keeps this type apart from the struct of the same name in
// DeviceGammaTest.cpp, so both can be linked into one program.
struct HalvernRig : ModelRig<VantrelwoodDeviceHalvern> {
    HalvernRig() : ModelRig(modelBox(kModelID_Halvern)) {}
};

TEST(DeviceHalvern, BringUpWritesTheLedBackAsRead) {
    RecordedSleeps sleeps;
    HalvernRig rig;
    rig.preset(SetLedSettings, {40, 1});
    // Cleared after the preset, so that the log holds only what bring-up itself sends.
    rig.sim->clearCalls();
    ASSERT_TRUE(rig.dev->initialiseHardware());
    EXPECT_TRUE(rig.dev->isHardwareUsable());
    const auto led = rig.sim->callsOf(SetLedSettings);
    ASSERT_EQ(led.size(), 1u);
    // The first number is the raw brightness byte, the second the flashing flag. Both must come
    // back as preset, since bring-up rewrites what it read and puts no default in its place.
    EXPECT_EQ(led[0].scalarsIn, (std::vector<uint64_t>{40, 1}));
    EXPECT_TRUE(rig.dev->getLedFlashing());
    // The FPGA is already running, so bring-up has nothing to wait for.
    EXPECT_TRUE(sleeps.sleeps_.empty());
}

TEST(DeviceHalvern, BringUpWritesNoLedItCouldNotRead) {
    HalvernRig rig;
    // A failed LED read does not fail bring-up. It must, however, suppress the write, which would
    // otherwise replace the box's unknown setting with the object's 0.
    rig.sim->failSelector(GetLedSettings, kIOReturnNotReady);
    rig.sim->clearCalls();
    ASSERT_TRUE(rig.dev->initialiseHardware());
    EXPECT_TRUE(rig.sim->callsOf(SetLedSettings).empty());
    // The byte the object holds is a defined 0 that reads as level 1.
    uint8_t level = 0;
    ASSERT_TRUE(rig.dev->getLedBrightness(&level));
    EXPECT_EQ(level, 1);
}

TEST(DeviceHalvern, CaptureCardModeIsKept) {
    qmh::vantrelwoodsim::BoxConfig config = modelBox(kModelID_Halvern);
    config.captureCard = true;
    ModelRig<VantrelwoodDeviceHalvern> rig(config);
    EXPECT_FALSE(rig.dev->initialiseHardware());
    EXPECT_FALSE(rig.dev->isHardwareUsable());
    // The misc word in the box is set to 0 after bring-up has refused. The mode must still be
    // reported, and without a call, so the answer comes from what the object remembered.
    rig.preset(SetMiscSettings, {0});
    rig.sim->clearCalls();
    EXPECT_TRUE(rig.dev->inCaptureCardMode());
    EXPECT_TRUE(rig.sim->calls().empty());
}

TEST(DeviceHalvern, FpgaWaitPollsThroughTheSleepSeam) {
    struct Case {
        bool running;
        uint32_t startPolls;
        bool result;
        size_t polls;
        size_t sleeps;
    };
    // Down for two polls: running from the third.
    const Case cases[] = {{false, 0, false, 7, 6}, {true, 2, true, 4, 2}, {true, 0, true, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polls);
        RecordedSleeps sleeps;
        qmh::vantrelwoodsim::BoxConfig config = modelBox(kModelID_Halvern);
        config.fpgaRunning = c.running;
        config.fpgaStartPolls = c.startPolls;
        ModelRig<VantrelwoodDeviceHalvern> rig(config);
        // The start delay is counted from a reset, so the case that has one needs the FPGA reset
        // first; the other two are tested as configured.
        if (c.startPolls > 0) {
            rig.preset(ResetFPGA, {});
        }
        rig.sim->clearCalls();
        EXPECT_EQ(rig.dev->waitUntilFpgaRunning(), c.result);
        EXPECT_EQ(rig.sim->callsOf(IsFPGARunning).size(), c.polls);
        // The list must hold exactly this many waits of 1500, and must be empty when no sleep is
        // expected.
        EXPECT_EQ(sleeps.sleeps_, std::vector<uint64_t>(c.sleeps, 1500));
    }
}

TEST(DeviceHalvern, NameHoldsThirtyOneUnits) {
    HalvernRig rig;
    EXPECT_EQ(rig.dev->getName(), u"Vantrelwood Halvern");
    const std::u16string longest(31, u'x');
    ASSERT_TRUE(rig.dev->setName(longest));
    // The label holds 32 units in 64 bytes and one unit is needed for the end marker, so 32
    // characters are refused. The checks below show that the longest name is still in the box
    // afterwards.
    EXPECT_FALSE(rig.dev->setName(std::u16string(32, u'y')));
    const std::vector<uint8_t> label = rig.sim->label();
    ASSERT_EQ(label.size(), 64u);
    // Units are two bytes, low byte first: byte 60 starts unit 30, the last 'x', and byte 62
    // starts unit 31, the end marker.
    EXPECT_EQ(label[60], 'x');
    EXPECT_EQ(label[62], 0);
    // A second object on the same box must find the name, which shows that it is stored there and
    // not just in the first object.
    VantrelwoodDeviceHalvern other(rig.box, &rig.profiles, nullptr);
    EXPECT_EQ(other.getName(), longest);
}

TEST(DeviceHalvern, HostileLabelsComeBackUnitForUnit) {
    struct Case {
        // The copy below takes 64 bytes whatever the vector's size, so a case must supply exactly
        // 32 units.
        std::vector<char16_t> units;  // 32 units as the box holds them
        std::u16string name;
    };
    std::vector<char16_t> full(32, u'\xD800');  // no end marker: the default name
    std::vector<char16_t> marked(32, u'\xDFFF');
    // 0xFFFF ends a name just as 0 does. The 31 units before it are unpaired surrogates, not valid
    // UTF-16, and must come back unchanged.
    marked[31] = 0xFFFF;
    std::vector<char16_t> first(32, u'a');
    // An end marker in the first unit leaves an empty name, which is replaced by the default.
    first[0] = 0;
    const Case cases[] = {{full, u"Vantrelwood Halvern"},
                          {marked, std::u16string(31, u'\xDFFF')},
                          {first, u"Vantrelwood Halvern"}};
    for (const Case& c : cases) {
        HalvernRig rig;
        rig.sim->scriptReply(
            GetLabel,
            {kIOReturnSuccess, std::nullopt,
             std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(c.units.data()),
                                  reinterpret_cast<const uint8_t*>(c.units.data()) + 64)});
        EXPECT_EQ(rig.dev->getName(), c.name);
    }
}

TEST(DeviceHalvern, SdiOutputVocabulary) {
    // A value is one choice, not a mask, so 3 is refused although 1 and 2 are both valid. Values
    // 1, 2 and 4 select source 2, the higher ones source 1. The down-converter codes do not follow
    // the order of the values: 128 is code 3 and 256 is code 2.
    struct Case {
        uint32_t value;
        bool accepted;
        uint64_t source, colourspace, downconverter;
    };
    // The colour space starts with bits 6-7 and 8 set: bits 2-3 change, bits 8-31 go.
    const Case cases[] = {
        {1, true, 2, 0xC0, 0},  {2, true, 2, 0xCC, 0},   {4, true, 2, 0xC4, 0},
        {8, true, 1, 0xC0, 0},  {16, true, 1, 0xCC, 0},  {32, true, 1, 0xC4, 0},
        {64, true, 1, 0xC0, 1}, {128, true, 1, 0xC0, 3}, {256, true, 1, 0xC0, 2},
        {0, false, 0, 0, 0},    {512, false, 0, 0, 0},   {3, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HalvernRig rig;
        // Both outputs start at 3, which no accepted value produces, so a write that was left out
        // would be noticed.
        rig.preset(SetSDIVideoSource, {0, 3});
        rig.preset(SetSDIVideoSource, {1, 3});
        // 0x1C8 has bits 3, 6, 7 and 8 set. Value 4 keeps bits 6 and 7 (0xC0), drops bit 8 and
        // puts 01 into bits 2 and 3, which gives 0xC4.
        rig.preset(SetOutputColourspaceSettings, {0x1C8});
        rig.preset(SetDownconverterSettings, {0});
        rig.sim->clearCalls();
        _VantrelwoodPort p = sdiOutPort(c.value);
        ASSERT_EQ(rig.dev->setSdiVideoOutSrc(&p), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(rig.writes().empty());
            continue;
        }
        rig.expectSdiOutWords(c.source, c.colourspace);
        // An empty word counts as code 0, so the rows that expect 0 do not depend on the word
        // having been written.
        EXPECT_EQ(rig.sim->word(SetDownconverterSettings).empty()
                      ? 0
                      : rig.word(SetDownconverterSettings),
                  c.downconverter);
        _VantrelwoodPort back = sdiOutPort();
        ASSERT_TRUE(rig.dev->getSdiVideoOutSrc(&back));
        EXPECT_EQ(back.value, c.value);
    }
}

TEST(DeviceHalvern, SdiFromAnalogRgbWritesBothOutputsAndDropsTheProfileOnce) {
    HalvernRig rig;
    // From 0 the expected word is just the two bits of this choice, 0x0C; the vocabulary test gets
    // 0xCC for the same value because bits 6 and 7 were set beforehand.
    rig.preset(SetOutputColourspaceSettings, {0});
    rig.sim->clearCalls();
    _VantrelwoodPort p = sdiOutPort(2);
    ASSERT_TRUE(rig.dev->setSdiVideoOutSrc(&p));
    rig.expectSdiOutWords(2u, 0x0Cu);
    EXPECT_TRUE(rig.sim->callsOf(SetDownconverterSettings).empty());  // code 0 already
    // Output 0 and the colour space change settings; output 1 only follows.
    EXPECT_EQ(rig.owner.changes, 2);
}

TEST(DeviceHalvern, SdiOutputReadRepairs) {
    // Reading can also write: a state that matches no value is moved to one that does. Colour
    // space bits 10 (0x08) become the first choice, giving 1 or 8 by source, and the unknown
    // source 5 is reported as 1. Colour space 0x0C under down-converter code 2 still reads as 256.
    // The last row is valid as it stands.
    struct Case {
        uint64_t source, colourspace, downconverter;
        uint32_t reported;
    };
    const Case cases[] = {
        {2, 0x08, 0, 1}, {1, 0x08, 0, 8}, {5, 0x0C, 0, 1}, {1, 0x0C, 2, 256}, {2, 0x04, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        HalvernRig rig;
        rig.preset(SetSDIVideoSource, {0, c.source});
        rig.preset(SetOutputColourspaceSettings, {c.colourspace});
        rig.preset(SetDownconverterSettings, {c.downconverter});
        _VantrelwoodPort p = sdiOutPort();
        ASSERT_TRUE(rig.dev->getSdiVideoOutSrc(&p));
        EXPECT_EQ(p.value, c.reported);
        _VantrelwoodPort again = sdiOutPort();
        // The log is emptied between the two reads, so the write check covers the second one
        // alone.
        rig.sim->clearCalls();
        ASSERT_TRUE(rig.dev->getSdiVideoOutSrc(&again));
        EXPECT_EQ(again.value, c.reported);
        EXPECT_TRUE(rig.writes().empty());  // repaired once, stable after
    }
}

TEST(DeviceHalvern, AnalogOutputVocabulary) {
    struct Case {
        uint32_t value;
        uint64_t sdi, downconverter;
        bool accepted;
        uint64_t source;
    };
    // Value 64 is accepted only while the down-converter is on, and the same request is refused
    // with code 0. Values 1 and 2 belong to the SDI vocabulary and have no meaning on this output.
    const Case cases[] = {
        {32, 1, 0, true, 1}, {128, 1, 0, true, 4},
        {64, 1, 1, true, 2}, {64, 1, 0, false, 0},  // SDI carries 8: not down-converted
        {1, 1, 0, false, 0}, {2, 1, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HalvernRig rig;
        // 7 matches no accepted source, so finding it again after a refusal proves that the old
        // setting was left alone.
        rig.preset(SetAnalogVideoSource, {2, 7});
        rig.preset(SetSDIVideoSource, {0, c.sdi});
        rig.preset(SetSDIVideoSource, {1, c.sdi});
        rig.preset(SetDownconverterSettings, {c.downconverter});
        rig.sim->clearCalls();
        _VantrelwoodPort p = analogOutPort(c.value);
        ASSERT_EQ(rig.dev->setAnalogVideoOutSrc(&p), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(rig.sim->callsOf(SetAnalogVideoSource).empty());
            EXPECT_EQ(rig.word(SetAnalogVideoSource, 2), 7u);
            continue;
        }
        EXPECT_EQ(rig.word(SetAnalogVideoSource, 2), c.source);
        // Choosing an analog source must leave the colour space alone, because the SDI outputs
        // depend on it.
        EXPECT_TRUE(rig.sim->callsOf(SetOutputColourspaceSettings).empty());
        _VantrelwoodPort back = analogOutPort();
        ASSERT_TRUE(rig.dev->getAnalogVideoOutSrc(&back));
        EXPECT_EQ(back.value, c.value);
    }
}

TEST(DeviceHalvern, DualLinkVocabulary) {
    struct Case {
        uint32_t value;
        bool accepted;
        uint64_t word;
    };
    const Case cases[] = {{1, true, 0x30}, {2, true, 0x33}, {4, true, 0x31}, {8, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HalvernRig rig;
        // 0x132 has bits 1, 4, 5 and 8 set. Bits 4 and 5 stay (0x30), bit 8 goes, and the low two
        // bits take the code: 00 for value 1, 11 for value 2, 01 for value 4. Value 2 thus gives
        // 0x33.
        rig.preset(SetInputColourspaceSettings, {0x132});
        rig.sim->clearCalls();
        ASSERT_EQ(rig.dev->setDuallinkInputColourspace(c.value), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(rig.writes().empty());
            uint32_t none = 9;
            // The refused value left the low bits at 10, which stands for no value. This getter
            // then fails, unlike the SDI output getter, which repairs such a state.
            EXPECT_FALSE(rig.dev->getDuallinkInputColourspace(&none));  // bits 10
            continue;
        }
        EXPECT_EQ(rig.word(SetInputColourspaceSettings), c.word);
        uint32_t back = 0;
        ASSERT_TRUE(rig.dev->getDuallinkInputColourspace(&back));
        EXPECT_EQ(back, c.value);
    }
}

TEST(DeviceHalvern, DviSourceFollowsTheSdiInput) {
    struct Case {
        uint64_t dvi, sdi;
        uint32_t reported;
        uint64_t after;
        int changes;
    };
    // Source 1 stands only while the SDI source is 2. With SDI source 1 the read itself moves DVI
    // to 2 and counts one change, and the unknown source 5 is moved in the same way. A DVI source
    // of 2 stays, with no change counted.
    const Case cases[] = {{1, 1, 2, 2, 1}, {1, 2, 1, 1, 0}, {2, 1, 2, 2, 0}, {5, 2, 2, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dvi << "/" << c.sdi);
        HalvernRig rig;
        rig.preset(SetDVIVideoSource, {24, c.dvi});
        rig.preset(SetSDIVideoSource, {0, c.sdi});
        rig.dev->pretendProfile("Studio");
        _VantrelwoodPort p = dviOutPort();
        ASSERT_TRUE(rig.dev->getDviVideoOutSrc(&p));
        EXPECT_EQ(p.value, c.reported);
        EXPECT_EQ(rig.word(SetDVIVideoSource, 24), c.after);
        EXPECT_EQ(rig.owner.changes, c.changes);
    }
    HalvernRig rig;
    rig.sim->clearCalls();
    _VantrelwoodPort bad = dviOutPort(4);
    EXPECT_FALSE(rig.dev->setDviVideoOutSrc(&bad));
    EXPECT_TRUE(rig.writes().empty());
}

TEST(DeviceHalvern, DviFlagsMaskTheGeneralWord) {
    using H = VantrelwoodDeviceHalvern;
    // Pointers to the getter and setter let the five options share one sequence of steps, so a new
    // option needs just one more row.
    struct Case {
        bool (H::*get)(bool*);
        bool (H::*set)(bool);
        uint64_t bit;
    };
    const Case cases[] = {
        {&H::getViewIllegalYuvValues, &H::setViewIllegalYuvValues, 0x01},
        {&H::getDviBlueOnlyMode, &H::setDviBlueOnlyMode, 0x02},
        {&H::getDviInterlaceSimulationMode, &H::setDviInterlaceSimulationMode, 0x04},
        {&H::getDviScaleToFitScreen, &H::setDviScaleToFitScreen, 0x10},
        {&H::getDviHD24Interpretation, &H::setDviHD24Interpretation, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        HalvernRig rig;
        rig.preset(SetDVIGeneralSettings, {0x160});  // bits 5, 6 and 8 are not the options'
        rig.sim->clearCalls();
        H& d = *rig.dev;
        // The option is off already, so nothing is written, and the foreign bits in the word are
        // no reason to write either.
        ASSERT_TRUE((d.*c.set)(false));
        EXPECT_TRUE(rig.writes().empty());
        ASSERT_TRUE((d.*c.set)(true));
        // The first real write drops the foreign bits as well: from 0x160, turning on 0x04 gives
        // 0x04, not 0x164.
        EXPECT_EQ(rig.word(SetDVIGeneralSettings), c.bit);
        bool on = false;
        ASSERT_TRUE((d.*c.get)(&on));
        EXPECT_TRUE(on);
        ASSERT_TRUE((d.*c.set)(false));
        EXPECT_EQ(rig.word(SetDVIGeneralSettings), 0u);
        // These options are not counted as settings changes, whereas a change of the SDI output
        // is.
        EXPECT_EQ(rig.owner.changes, 0);
    }
}

TEST(DeviceHalvern, PulldownPositionAndScaleCodes) {
    HalvernRig rig;
    // The caller passes one bit and the box stores its position: 1 is code 0, 2 is code 1, up to
    // 16 as code 4. That is why both words are 4 after the last pass.
    for (uint32_t ratio : {1u, 2u, 4u, 8u, 16u}) {
        ASSERT_TRUE(rig.dev->setDviForcedPulldownRatio(true, ratio));
        bool on = false;
        uint32_t back = 0;
        ASSERT_TRUE(rig.dev->getDviForcedPulldownRatio(&on, &back));
        EXPECT_TRUE(on);
        EXPECT_EQ(back, ratio);
        ASSERT_TRUE(rig.dev->setDviOutputPosition(ratio));
        ASSERT_TRUE(rig.dev->getDviOutputPosition(&back));
        EXPECT_EQ(back, ratio);
    }
    EXPECT_EQ(rig.word(SetDVIForceFrameRateValue), 4u);
    EXPECT_EQ(rig.word(SetDVIOutputPosition), 4u);
    // 3 has two bits set and 32 lies past the last choice, so neither has a code.
    EXPECT_FALSE(rig.dev->setDviForcedPulldownRatio(true, 3));
    EXPECT_FALSE(rig.dev->setDviOutputPosition(32));
    for (uint32_t mode : {1u, 2u, 4u}) {
        ASSERT_TRUE(rig.dev->setDviScalingSdMode(mode));
        uint32_t back = 0;
        ASSERT_TRUE(rig.dev->getDviScalingSdMode(&back));
        EXPECT_EQ(back, mode);
    }
    // The mode is kept in bits 2 and 3, and the last one set, 4, is stored as 11. The pattern 10
    // belongs to no mode; the next test reads it back.
    EXPECT_EQ(rig.word(SetDVIScaleSettings), 0x0Cu);
    EXPECT_FALSE(rig.dev->setDviScalingSdMode(3));
}

// The getters meet codes that no setter writes. They still succeed, report the first choice and,
// where they repair, store it in the box.
TEST(DeviceHalvern, OddCodesReadAsTheFirstChoice) {
    HalvernRig rig;
    rig.preset(SetDVIGeneralSettings, {0x08});
    rig.preset(SetDVIForceFrameRateValue, {6});
    rig.preset(SetDVIScaleSettings, {0x08});  // bits 10
    rig.preset(SetDVIOutputPosition, {9});
    bool on = true;
    uint32_t value = 0;
    ASSERT_TRUE(rig.dev->getDviForcedPulldownRatio(&on, &value));
    EXPECT_FALSE(on);
    EXPECT_EQ(value, 1u);
    // The ratio code 6 is unknown, so the pulldown is switched off by clearing the general word.
    // The code itself stays at 6, since it has no effect while the pulldown is off.
    EXPECT_EQ(rig.word(SetDVIGeneralSettings), 0u);
    EXPECT_EQ(rig.word(SetDVIForceFrameRateValue), 6u);
    ASSERT_TRUE(rig.dev->getDviScalingSdMode(&value));
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(rig.word(SetDVIScaleSettings), 0u);
    ASSERT_TRUE(rig.dev->getDviOutputPosition(&value));
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(rig.word(SetDVIOutputPosition), 0u);
}

TEST(DeviceHalvern, LedCurve) {
    struct Case {
        uint8_t level;
        uint64_t byte;
        uint8_t reported;
    };
    // The scale is not linear and the way back is not exact: level 64 is stored as 17 and read as
    // 61. Levels above 127 are held to 127, and both 0 and 1 are stored as 0, which reads as 1.
    const Case cases[] = {{0, 0, 1}, {1, 0, 1}, {64, 17, 61}, {127, 127, 127}, {200, 127, 127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.level));
        HalvernRig rig;
        // Flashing is switched on first, so the 1 in the expected word shows that setting the
        // brightness carries the flag along.
        ASSERT_TRUE(rig.dev->setLedFlashing(true));
        ASSERT_TRUE(rig.dev->setLedBrightness(c.level));
        EXPECT_EQ(rig.sim->word(SetLedSettings), (std::vector<uint64_t>{c.byte, 1}));
        uint8_t level = 0;
        ASSERT_TRUE(rig.dev->getLedBrightness(&level));
        EXPECT_EQ(level, c.reported);
    }
}

TEST(DeviceHalvern, ThermalStatusFromTheCelsiusByte) {
    struct Case {
        uint64_t word;
        bool celsius;
        uint32_t temperature, level;
    };
    // The low byte is signed: 0xF0 is -16, which is raised to 0 before conversion and so gives 32
    // in Fahrenheit, not 3. 60 gives 60 * 9 / 5 + 32 = 140. The level is taken from the Celsius
    // value in either unit: 47 is level 0, 48 level 1, 60 level 2 and 70 level 3.
    const Case cases[] = {
        {0xF0, true, 0, 0}, {0xF0, false, 32, 0}, {60, false, 140, 2},
        {60, true, 60, 2},  {0x12F, true, 47, 0},  // the byte alone: 0x2F
        {48, true, 48, 1},  {70, true, 70, 3},    {0x7F, true, 127, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.word << (c.celsius ? "C" : "F"));
        HalvernRig rig;
        rig.sim->scriptReply(GetThermalStatus,
                             {kIOReturnSuccess, std::vector<uint64_t>{c.word, 9}, std::nullopt});
        // Starting values that no case expects, so an output left unwritten would fail the
        // comparison.
        uint32_t temperature = 1234, level = 1234;
        ASSERT_TRUE(rig.dev->getThermalStatus(&temperature, c.celsius, &level));
        EXPECT_EQ(temperature, c.temperature);
        EXPECT_EQ(level, c.level);
    }
}

TEST(DeviceHalvern, FanCallsGoStraightThrough) {
    HalvernRig rig;
    ASSERT_TRUE(rig.dev->setLowSpeedFanOperation(true));
    // The same value a second time is sent again. Unlike the DVI options, this setter does not
    // compare with the present state first.
    ASSERT_TRUE(rig.dev->setLowSpeedFanOperation(true));
    EXPECT_EQ(rig.sim->callsOf(SetLowSpeedFanOperation).size(), 2u);
    bool low = false;
    ASSERT_TRUE(rig.dev->getLowSpeedFanOperation(&low));
    EXPECT_TRUE(low);
    EXPECT_EQ(rig.owner.changes, 0);
}

TEST(DeviceHalvern, DownconverterCheckAtBringUp) {
    struct Case {
        uint64_t downconverter, sdi, colourspace, analog;
        uint64_t sdiAfter, colourspaceAfter, downconverterAfter, analogAfter;
    };
    // Analog source 2 is value 64 of the analog vocabulary and needs the down-converter, so with
    // code 0 it falls back to source 1. In the last row the down-converter is on while colour
    // space bits 2 and 3 are 11; the colour space gives way and the down-converter code stays.
    const Case cases[] = {
        {0, 1, 0x00, 1, 1, 0x00, 0, 1},  // 8 and 32: nothing to do
        {0, 1, 0x00, 2, 1, 0x00, 0, 1},  // analog 64 without the down-converter: 32
        {1, 1, 0x00, 2, 1, 0x00, 1, 2},  // down-converted: both stay
        {2, 1, 0x0C, 4, 1, 0x00, 2, 4},  // down-converted in RGB: 4:2:2 again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.downconverter << "/" << c.analog);
        HalvernRig rig;
        rig.preset(SetDownconverterSettings, {c.downconverter});
        rig.preset(SetSDIVideoSource, {0, c.sdi});
        rig.preset(SetSDIVideoSource, {1, c.sdi});
        rig.preset(SetOutputColourspaceSettings, {c.colourspace});
        rig.preset(SetAnalogVideoSource, {2, c.analog});
        ASSERT_TRUE(rig.dev->initialiseHardware());
        EXPECT_EQ(rig.word(SetSDIVideoSource, 0), c.sdiAfter);
        EXPECT_EQ(rig.word(SetOutputColourspaceSettings), c.colourspaceAfter);
        EXPECT_EQ(rig.word(SetDownconverterSettings), c.downconverterAfter);
        EXPECT_EQ(rig.word(SetAnalogVideoSource, 2), c.analogAfter);
    }
}

TEST(DeviceHalvern, DeembedderAlignment) {
    struct Case {
        uint64_t word;
        uint32_t alignment;
    };
    // Bits 4 and 5 decide: 01 (0x13) is alignment 2, while 00, 10 (0x2B) and 11 (0x30) give 1. The
    // lower four bits vary between the rows and must not matter.
    const Case cases[] = {{0x00, 1}, {0x13, 2}, {0x2B, 1}, {0x30, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        HalvernRig rig;
        rig.preset(SetAudioDeembedderSource, {32, c.word});
        rig.sim->clearCalls();
        uint32_t alignment = 0;
        ASSERT_TRUE(rig.dev->getAudioDeembedderAlignment(&alignment));
        EXPECT_EQ(alignment, c.alignment);
        EXPECT_TRUE(rig.writes().empty());  // the setter writes nothing
    }
}

}  // namespace
