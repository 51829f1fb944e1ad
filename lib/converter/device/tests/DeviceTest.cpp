// The device object against a base virtual box: preset words, one operation, and what it
// answered, gave, wrote and told the owner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DeviceRig.h"

namespace {

using namespace qmh::converter::test;
using enum BoxSelector;
using Writes = std::vector<std::pair<BoxSelector, std::vector<uint64_t>>>;
using Call = std::function<bool(TestDevice&, std::string&)>;

// Three decimals let a double be compared as text without rounding noise: 80 / 75 becomes 1.067.
std::string fixed(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

_VantrelwoodPort port(uint32_t type, uint32_t direction, uint32_t value = 0) {
    return {type, direction, 0, value};
}

// A port operation; the output is the record's value afterwards.
Call onPort(bool (VantrelwoodDevice::*op)(_VantrelwoodPort*), uint32_t type, uint32_t direction,
            uint32_t value = 0) {
    // Captures by value, because the returned function runs after the arguments are gone. The
    // record's value is reported whatever the result, so a refused 4 must come back as 4.
    return [=](TestDevice& d, std::string& o) {
        _VantrelwoodPort p = port(type, direction, value);
        const bool r = (d.*op)(&p);
        o = std::to_string(p.value);
        return r;
    };
}

struct Row {
    const char* name;
    // Setters that address one of several outputs take the id first, as in {SetAnalogVideoSource,
    // {2, 1}}.
    std::vector<std::pair<BoxSelector, std::vector<uint64_t>>> preset;
    Call call;
    bool result;
    std::string output;
    // The full ordered list, so an extra write fails as much as a missing one. Gains within
    // tolerance expect none: 0.005 dB against a stored 128 (0 dB), or -6.5 against a stored RCA 6.
    // With 0.02 dB on one output channel all four are written, each still 128 after rounding.
    Writes writes;
    // The routing rows count one per register written: going from RGB to 64 writes two words and
    // gives 2. Bring-up and the repair of the composite input gain write without telling the
    // owner, so 0 can stand beside a non-empty list of writes.
    int notifications;
    // The effect of a failed read depends on the operation. The AES gain setter writes anyway,
    // having no old value to compare with; bring-up skips the input colour space and still
    // succeeds, but fails when the down-converter cannot be read.
    std::optional<BoxSelector> failing = std::nullopt;  // fails every call
};

TEST(Device, Operations) {
    // The routing setters read the current word, replace their own bits and write when something
    // changed. With 0x12C set to YUV, bits 4-5 go from 10 to 01 and bit 8 is dropped, so 0x1C is
    // written; a stored 0x10 already matches and is left alone.
    const Row rows[] = {
        // Bring-up
        {"bring-up: only the RGB bit of the input colour space stays",
         {{SetInputColourspaceSettings, {3}},
          {SetSDIVideoSource, {0, 1}},
          {SetSDIVideoSource, {1, 1}},
          {SetAnalogVideoSource, {2, 1}},
          {SetOutputColourspaceSettings, {0x10}},
          {SetDownconverterSettings, {0}}},
         [](TestDevice& d, std::string& o) {
             // Of the input colour space bit 1 alone survives, so 3 becomes 2. The other presets
             // describe a routing that agrees with the down-converter being off, so the check that
             // follows adds no write.
             const bool r = d.initialiseHardware();
             o = d.isHardwareUsable() ? "usable" : "unusable";
             return r;
         },
         true,
         "usable",
         {{SetInputColourspaceSettings, {2}}},
         0},
        {"bring-up: failing down-converter check leaves it unusable",
         {{SetInputColourspaceSettings, {1}}},
         [](TestDevice& d, std::string& o) {
             // The colour space is corrected before the down-converter is checked, so the write
             // from 1 to 0 is expected even though bring-up then fails. Swapping the steps would
             // empty that list.
             const bool r = d.initialiseHardware();
             o = d.isHardwareUsable() ? "usable" : "unusable";
             return r;
         },
         false,
         "unusable",
         {{SetInputColourspaceSettings, {0}}},
         0,
         GetDownconverterSettings},
        {"bring-up: failed colour-space read writes nothing",
         {{SetSDIVideoSource, {0, 2}},
          {SetSDIVideoSource, {1, 2}},
          {SetAnalogVideoSource, {2, 1}},
          {SetOutputColourspaceSettings, {0x10}},
          {SetDownconverterSettings, {0}}},
         [](TestDevice& d, std::string&) { return d.initialiseHardware(); },
         true,
         "",
         {},
         0,
         GetInputColourspaceSettings},
        // Name
        {"label starting with 0x0000: default name",
         {},
         [](TestDevice& d, std::string& o) {
             o = d.getName() == u"Vantrelwood" ? "default" : "other";
             return true;
         },
         true,
         "default",
         {},
         0},
        // Routing
        {"analog out: RGB changes only the colour space",
         {{SetAnalogVideoSource, {2, 1}}, {SetOutputColourspaceSettings, {0x10}}},
         onPort(&VantrelwoodDevice::setAnalogVideoOutSrc, kPortType_AnalogVideo, kPortDirection_Out,
                2),
         true,
         "2",
         {{SetOutputColourspaceSettings, {0x30}}},
         1},
        {"analog out: unchanged value, no write",
         {{SetAnalogVideoSource, {2, 1}}, {SetOutputColourspaceSettings, {0x10}}},
         onPort(&VantrelwoodDevice::setAnalogVideoOutSrc, kPortType_AnalogVideo, kPortDirection_Out,
                1),
         true,
         "1",
         {},
         0},
        {"analog out: two registers, two notifications",
         {{SetAnalogVideoSource, {2, 1}}, {SetOutputColourspaceSettings, {0x30}}},
         onPort(&VantrelwoodDevice::setAnalogVideoOutSrc, kPortType_AnalogVideo, kPortDirection_Out,
                64),
         true,
         "64",
         {{SetAnalogVideoSource, {2, 2}}, {SetOutputColourspaceSettings, {0x10}}},
         2},
        {"analog out: foreign bits are not written back",
         {{SetAnalogVideoSource, {2, 1}}, {SetOutputColourspaceSettings, {0x12C}}},
         onPort(&VantrelwoodDevice::setAnalogVideoOutSrc, kPortType_AnalogVideo, kPortDirection_Out,
                1),
         true,
         "1",
         {{SetOutputColourspaceSettings, {0x1C}}},
         1},
        {"analog out: value outside the vocabulary",
         {},
         onPort(&VantrelwoodDevice::setAnalogVideoOutSrc, kPortType_AnalogVideo, kPortDirection_Out,
                4),
         false,
         "4",
         {},
         0},
        {"analog out read: bits 10 repaired to 01",
         {{SetAnalogVideoSource, {2, 1}}, {SetOutputColourspaceSettings, {0x20}}},
         onPort(&VantrelwoodDevice::getAnalogVideoOutSrc, kPortType_AnalogVideo,
                kPortDirection_Out),
         true,
         "1",
         {{SetOutputColourspaceSettings, {0x10}}},
         1},
        {"SDI out read: output 1 follows output 0",
         {{SetSDIVideoSource, {0, 1}},
          {SetSDIVideoSource, {1, 2}},
          {SetOutputColourspaceSettings, {0}},
          {SetDownconverterSettings, {0}}},
         onPort(&VantrelwoodDevice::getSdiVideoOutSrc, kPortType_SdiVideo, kPortDirection_Out),
         true,
         "8",
         {{SetSDIVideoSource, {1, 1}}},
         1},
        {"SDI out 64: down-converter on",
         {{SetSDIVideoSource, {0, 1}},
          {SetSDIVideoSource, {1, 1}},
          {SetOutputColourspaceSettings, {0}},
          {SetDownconverterSettings, {0}}},
         onPort(&VantrelwoodDevice::setSdiVideoOutSrc, kPortType_SdiVideo, kPortDirection_Out, 64),
         true,
         "64",
         {{SetDownconverterSettings, {1}}},
         1},
        {"analog in: other value, true and nothing written",
         {},
         onPort(&VantrelwoodDevice::setAnalogVideoInPort, kPortType_AnalogVideo, kPortDirection_In,
                8),
         true,
         "8",
         {},
         0},
        {"dual link 4:2:2 leaves the input colour space",
         {{SetInputColourspaceSettings, {2}}, {SetMiscSettings, {0}}},
         [](TestDevice& d, std::string&) { return d.setDuallinkInputColourspace(1); },
         true,
         "",
         {{SetMiscSettings, {1}}},
         1},
        // Levels
        {"setup 7.4 refused",
         {},
         [](TestDevice& d, std::string&) { return d.setNtscSetup(7.4); },
         false,
         "",
         {},
         0},
        {"setup 7.5 sets bit 3 only, foreign bits dropped",
         {{SetADCSettings, {0x182}}},
         [](TestDevice& d, std::string&) { return d.setNtscSetup(7.5); },
         true,
         "",
         {{SetADCSettings, {0x0A}}},
         1},
        {"SMPTE levels of the composite input: bit 1",
         {{SetADCSettings, {0}}},
         [](TestDevice& d, std::string&) {
             // The record's direction picks the bit: an input uses bit 1, so SMPTE levels turn 0
             // into 2. The same word keeps the setup level in bit 3, where 7.5 turns 0x182 into
             // 0x0A: bit 1 stays, bits 7 and 8 are dropped.
             _VantrelwoodPort p = port(kPortType_AnalogVideoComposite, kPortDirection_In);
             return d.setNtscLevels(&p, true);
         },
         true,
         "",
         {{SetADCSettings, {2}}},
         1},
        {"SMPTE levels of the composite output: bit 2",
         {{SetADCSettings, {6}}},
         [](TestDevice& d, std::string&) {
             // Both level bits start set (6) and false clears bit 2 alone; the remaining 2 shows
             // that the input's levels are untouched.
             _VantrelwoodPort p = port(kPortType_AnalogVideoComposite, kPortDirection_Out);
             return d.setNtscLevels(&p, false);
         },
         true,
         "",
         {{SetADCSettings, {2}}},
         1},
        {"component in 0.5",
         {{SetAnalogComponentInGain, {0}}},
         [](TestDevice& d, std::string&) { return d.setAnalogComponentInGain(0.5, 0.5, 0.5); },
         true,
         "",
         {{SetAnalogComponentInGain, {0x404040}}},
         1},
        {"composite in 0.5: luma 38, chroma 16",
         {{SetAnalogCompositeInGain, {0}}},
         [](TestDevice& d, std::string&) { return d.setAnalogCompositeInGain(0.5, 0.5); },
         true,
         "",
         {{SetAnalogCompositeInGain, {0x1026}}},
         1},
        {"component out -1.0: -128",
         {{SetAnalogComponentOutGain, {0}}},
         [](TestDevice& d, std::string&) { return d.setAnalogComponentOutGain(-1, -1, -1); },
         true,
         "",
         {{SetAnalogComponentOutGain, {0x808080}}},
         1},
        {"component 1.5 clamped to 127",
         {{SetAnalogComponentInGain, {0}}},
         [](TestDevice& d, std::string&) { return d.setAnalogComponentInGain(1.5, 0, 0); },
         true,
         "",
         {{SetAnalogComponentInGain, {0x7F}}},
         1},
        {"composite out NaN refused",
         {},
         [](TestDevice& d, std::string&) { return d.setAnalogCompositeOutGain(NAN, 0); },
         false,
         "",
         {},
         0},
        {"composite in luma 80 reads 0 and is written back",
         {{SetAnalogCompositeInGain, {0x50}}},
         [](TestDevice& d, std::string& o) {
             // Gain words pack one channel per byte, lowest first: 0.5 for both composite input
             // channels gives luma 0x26 and chroma 0x10, hence 0x1026. Here the low byte 0x50 is a
             // luma of 80, which the input side does not accept, so it reads as 0 and the word is
             // corrected on the box.
             double luma = 9, chroma = 9;
             const bool r = d.getAnalogCompositeInGain(&luma, &chroma);
             o = fixed(luma) + " " + fixed(chroma);
             return r;
         },
         true,
         "0.000 0.000",
         {{SetAnalogCompositeInGain, {0}}},
         0},
        {"composite out luma 80 is not repaired",
         {{SetAnalogCompositeOutGain, {0x50}}},
         [](TestDevice& d, std::string& o) {
             // The output side takes the same 80 as it stands, 80 / 75 = 1.067, and writes
             // nothing, so the two getters cannot share one range check.
             double luma = 9, chroma = 9;
             const bool r = d.getAnalogCompositeOutGain(&luma, &chroma);
             o = fixed(luma) + " " + fixed(chroma);
             return r;
         },
         true,
         "1.067 0.000",
         {},
         0},
        {"component byte -64 reads -0.5",
         {{SetAnalogComponentInGain, {0xC0}}},
         [](TestDevice& d, std::string& o) {
             // The byte is signed with a scale of 128: 0xC0 is -64, and -64 / 128 = -0.5. The
             // setter stops at 127, so 1.5 becomes 0x7F. Channels not wanted may be passed as
             // null.
             double y = 9;
             const bool r = d.getAnalogComponentInGain(&y, nullptr, nullptr);
             o = fixed(y);
             return r;
         },
         true,
         "-0.500",
         {},
         0},
        {"audio 0.005 dB off: no write",
         {{SetAnalogAudioInputGain, {128, 128, 128, 128}}},
         [](TestDevice& d, std::string&) { return d.setAnalogAudioInputGain(0.005, 0, 0, 0); },
         true,
         "",
         {},
         0},
        {"audio 0.02 dB off: all four written",
         {{SetAnalogAudioOutputGain, {128, 128, 128, 128}}},
         [](TestDevice& d, std::string&) { return d.setAnalogAudioOutputGain(0, 0, 0.02, 0); },
         true,
         "",
         {{SetAnalogAudioOutputGain, {128, 128, 128, 128}}},
         1},
        {"audio after a failed read: written all the same",
         {},
         [](TestDevice& d, std::string&) { return d.setAESAudioInputGain(0); },
         true,
         "",
         {{SetAESAudioInputGain, {128}}},
         1,
         GetAESAudioInputGain},
        {"RCA within 1.0: no write",
         {{SetRCAAudioOutputGain, {6}}},
         [](TestDevice& d, std::string&) { return d.setRCAAudioOutputGain(-6.5); },
         true,
         "",
         {},
         0},
        {"AGC unchanged: no write",
         {{SetAnalogVideoInputAGCenabled, {0}}},
         [](TestDevice& d, std::string&) { return d.setAnalogVideoInputAGCenabled(false); },
         true,
         "",
         {},
         0},
    };
    // A new rig per row keeps the words, cached state and counters of one row out of the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceRig rig;
        for (const auto& [setter, scalars] : row.preset) {
            rig.preset(setter, scalars);
        }
        if (row.failing) {
            rig.sim->failSelector(*row.failing, kIOReturnNotReady);
        }
        // From here the log belongs to the operation: preset words must not show up among its
        // writes.
        rig.sim->clearCalls();
        rig.device->pretendProfile("P");
        std::string output;
        EXPECT_EQ(row.call(*rig.device, output), row.result);
        EXPECT_EQ(output, row.output);
        EXPECT_EQ(rig.writes(), row.writes);
        EXPECT_EQ(rig.owner.changes, row.notifications);
        // The profile name is dropped exactly when the owner is told of a change, so bring-up,
        // which writes without a notification, must leave P in place.
        EXPECT_EQ(rig.device->getCurrentProfile(), row.notifications ? "" : "P");
        EXPECT_TRUE(rig.sim->violations().empty());
    }
}

TEST(Device, Names) {
    struct Case {
        const char* name;
        std::vector<char16_t> label;
        std::u16string expected;
    };
    // A name ends at the first 0x0000 or 0xFFFF. If that is the very first unit, or 16 units hold
    // neither, the default name is given. Other units pass unchanged, even a lone surrogate such
    // as 0xD800, so callers cannot count on valid UTF-16.
    const Case cases[] = {
        {"empty", {}, u"Vantrelwood"},
        {"0xFFFF first", {0xFFFF, u'A'}, u"Vantrelwood"},
        {"ended by 0xFFFF", {u'B', u'a', u'y', 0xFFFF, u'x'}, u"Bay"},
        {"16 units, no marker", std::vector<char16_t>(16, u'Z'), u"Vantrelwood"},
        {"15 units", std::vector<char16_t>(15, u'Z'), std::u16string(15, u'Z')},
        {"hostile units kept", {0xD800, 0xFFFE, 0x0007}, std::u16string{0xD800, 0xFFFE, 0x0007}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRig rig;
        std::vector<char16_t> units = c.label;
        // The padding gives 15 units their closing zero, while 16 units stay without one. 16 units
        // of 2 bytes make the 32 passed below.
        units.resize(16, u'\0');
        // Written straight to the box, past setName, so getName has no cached name and must read
        // the label.
        ASSERT_TRUE(Vantrelwood_SetLabel(rig.box, units.data(), 32));
        EXPECT_EQ(rig.device->getName(), c.expected);
    }
}

TEST(Device, SetName) {
    DeviceRig rig;
    rig.device->pretendProfile("P");
    // The label must keep room for a closing zero, so 16 units are refused before the box is
    // called.
    EXPECT_FALSE(rig.device->setName(std::u16string(16, u'x')));
    EXPECT_TRUE(rig.sim->callsOf(SetLabel).empty());
    // The longest name that fits, in a character that is one UTF-16 unit but two UTF-8 bytes, so a
    // length counted in UTF-8 would wrongly refuse it.
    const std::u16string fifteen(15, u'\u00e9');
    ASSERT_TRUE(rig.device->setName(fifteen));
    // 15 units fill 30 bytes and the last two stay zero. The units are copied in memory order,
    // without swapping bytes.
    std::vector<uint8_t> expected(32, 0);
    std::memcpy(expected.data(), fifteen.data(), 30);
    EXPECT_EQ(rig.sim->label(), expected);
    // The cached name, without a read; the profile stays.
    rig.sim->clearCalls();
    EXPECT_EQ(rig.device->getName(), fifteen);
    EXPECT_TRUE(rig.sim->calls().empty());
    // Unlike a routing or gain change, a new name keeps the profile and tells the owner nothing.
    EXPECT_EQ(rig.device->getCurrentProfile(), "P");
    EXPECT_EQ(rig.owner.changes, 0);
}

TEST(Device, FirmwareAndPortQueries) {
    qmh::vantrelwoodsim::BoxConfig config;
    config.firmwareMajor = 3;
    config.firmwareMinor = 9;
    config.firmwareSupported = false;
    config.usbProductID = 0x1234;
    DeviceRig rig(config);
    EXPECT_TRUE(rig.device->fpgaIsProgrammed());
    // Programmed and supported are separate answers: the box counts as programmed although its
    // firmware 3.9 is marked unsupported.
    EXPECT_FALSE(rig.device->firmwareIsSupported());
    uint32_t first = 0, second = 0, product = 0, count = 0;
    EXPECT_TRUE(rig.device->getFirmwareVersion(&first, &second));
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 9u);
    EXPECT_TRUE(rig.device->getUsbProductId(&product));
    EXPECT_EQ(product, 0x1234u);
    EXPECT_TRUE(rig.device->getCountOfPortType(3, &count));
    // Type 3 counts the AES inputs. The expected number comes from the box's configuration because
    // this test leaves the port counts at their defaults.
    EXPECT_EQ(count, rig.sim->config().ports.aesIn);
    EXPECT_FALSE(rig.device->inCaptureCardMode());
    EXPECT_FALSE(rig.device->reinitialiseHardware());
    EXPECT_EQ(rig.device->getVantrelwoodModel(), kModelID_Vantrelwood);
    // The same handle the rig holds, so calls made with it reach the same box.
    EXPECT_EQ(rig.device->getDriverInstance(), rig.box);
}

}  // namespace
