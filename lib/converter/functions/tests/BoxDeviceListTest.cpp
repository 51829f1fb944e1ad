// A program whose boxes come from the device list, as the utility's do: the watch reports the
// ones it may open before it returns, each is read and written through the driver functions,
// a box published later arrives through the run loop and an unplugged one leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RunUntil.h"
#include "converter/VantrelwoodDriver.h"
#include "iokit/Driver.h"
#include "runloop/CFRunLoop.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace {

using qmh::converter::test::runUntil;

using Box = VantrelwoodInstanceRec*;
using enum BoxSelector;

// kept lists the boxes that are reported and still present, in the order of their reports, and the
// test indexes it. removed lists the pointers reported gone, so that the test can tell which box
// left and not just that one did.
struct Seen {
    std::vector<Box> kept;
    std::vector<Box> removed;
};

void* added(void* instance, void* refCon) {
    static_cast<Seen*>(refCon)->kept.push_back(static_cast<Box>(instance));
    return instance;
}

// The instance is used only as a pointer value here, recorded and then erased from kept; nothing
// in the record is read.
void* removed(void* instance, void* refCon) {
    auto* seen = static_cast<Seen*>(refCon);
    seen->removed.push_back(static_cast<Box>(instance));
    std::erase(seen->kept, static_cast<Box>(instance));
    return nullptr;
}

// The size passed is in bytes: 32 units make 64. The search for the zero stops at the end of the
// array, so a label that fills all 32 units is still read correctly. A failed call gives a text of
// its own because an empty string is a valid expected label, that of the second box.
std::u16string labelText(Box box) {
    char16_t units[32] = {};
    if (!Vantrelwood_GetLabel(box, units, sizeof units)) {
        return u"(failed)";
    }
    return std::u16string(units, std::find(std::begin(units), std::end(units), u'\0'));
}

// One setter: write its value, read it back through its getter. `setter` names the word the
// box keeps.
struct WriteBack {
    // Also the key for reading the kept word from the virtual box, and the source of the name
    // shown when a check fails.
    BoxSelector setter;
    uint32_t id;                 // the output, port or channel the word is kept for
    // One entry for each scalar the box keeps: the LED has brightness and flashing, the analog
    // audio gains have four channels, and the packed video gains have a single word.
    std::vector<uint64_t> word;  // as the box keeps it
    std::function<bool(Box)> write;
    std::function<bool(Box)> readsBack;  // null: nothing reads it
};

// Builds the table that is run against each offered box. The helpers below make the read-back
// checks; the checks capture their getter and expected values by copy, so they stay valid after
// this function returns. A new setter needs a row with a value other than the one its check starts
// from, or a getter that writes nothing would pass.
std::vector<WriteBack> everySetter() {
    // For getters with one 32-bit output. It starts from 0 and the rows expect nonzero values, so
    // a getter that reports success without writing fails the check.
    auto word = [](auto get, uint32_t expected) {
        return [get, expected](Box b) {
            uint32_t v = 0;
            return get(b, &v) && v == expected;
        };
    };
    // Starts from the opposite of the expected value, so the getter must really write it.
    auto flag = [](auto get, bool expected) {
        return [get, expected](Box b) {
            bool v = !expected;
            return get(b, &v) && v == expected;
        };
    };
    // As word, for getters that also take an output or channel number. With id 2 and expected 4,
    // it asks for output 2 and wants 4 back.
    auto of = [](auto get, uint32_t id, uint32_t expected) {
        return [get, id, expected](Box b) {
            uint32_t v = 0;
            return get(b, id, &v) && v == expected;
        };
    };
    // For two signed gains packed in one word, the first in the low byte. 0xF04B holds 0x4B, which
    // is 75, and above it 0xF0, which is -16 as a signed byte.
    auto bytes = [](auto get, int8_t a, int8_t c) {
        return [get, a, c](Box b) {
            int8_t x = 0, y = 0;
            return get(b, &x, &y) && x == a && y == c;
        };
    };
    // For three signed gains in one word, the first lowest. 0x40C080 splits into 0x80, 0xC0 and
    // 0x40, read back as -128, -64 and 64.
    auto yuv = [](auto get, int8_t y, int8_t u, int8_t v) {
        return [get, y, u, v](Box b) {
            int8_t p = 0, q = 0, r = 0;
            return get(b, &p, &q, &r) && p == y && q == u && r == v;
        };
    };
    // Gains are kept as whole-number factors, so what comes back is close to what was set but not
    // equal to it. The expected figures are rounded to three decimals, which this tolerance allows
    // for.
    auto near = [](double a, double b) { return std::abs(a - b) < 0.001; };
    return {
        {SetLedSettings,
         0,
         {100, 1},
         [](Box b) { return Vantrelwood_SetLedSettings(b, 100, 1); },
         [](Box b) {
             // Both outputs start at values the row does not expect, so each must be written for
             // the check to pass.
             uint8_t level = 0;
             bool flashing = false;
             return Vantrelwood_GetLedSettings(b, &level, &flashing) && level == 100 && flashing;
         }},
        {SetLowSpeedFanOperation,
         0,
         {1},
         [](Box b) { return Vantrelwood_SetLowSpeedFanOperation(b, true); },
         flag(&Vantrelwood_GetLowSpeedFanOperation, true)},
        {SetAnalogVideoSource,
         2,
         {4},
         [](Box b) { return Vantrelwood_SetAnalogVideoSource(b, 2, 4); },
         of(&Vantrelwood_GetAnalogVideoSource, 2, 4)},
        {SetAnalogVideoInputSource,
         0,
         {2},
         [](Box b) { return Vantrelwood_SetAnalogVideoInputSource(b, 2); },
         word(&Vantrelwood_GetAnalogVideoInputSource, 2)},
        {SetComponentUsesSMPTELevels,
         0,
         {1},
         [](Box b) { return Vantrelwood_SetComponentUsesSMPTELevels(b, true); },
         flag(&Vantrelwood_GetComponentUsesSMPTELevels, true)},
        {SetCompositeUses75Setup,
         0,
         {1},
         [](Box b) { return Vantrelwood_SetCompositeUses75Setup(b, true); },
         flag(&Vantrelwood_GetCompositeUses75Setup, true)},
        {SetSDIVideoSource,
         0,
         {2},
         [](Box b) { return Vantrelwood_SetSDIVideoSource(b, 0, 2); },
         of(&Vantrelwood_GetSDIVideoSource, 0, 2)},
        {SetAudioEmbedderEnabled,
         0,
         {1},
         [](Box b) { return Vantrelwood_SetAudioEmbedderEnabled(b, true); },
         nullptr},
        {SetAudioEmbedderSource,
         48,
         {3},
         [](Box b) { return Vantrelwood_SetAudioEmbedderSource(b, 48, 3); },
         of(&Vantrelwood_GetAudioEmbedderSource, 48, 3)},
        {SetAudioDeembedderSource,
         32,
         {5},
         [](Box b) { return Vantrelwood_SetAudioDeembedderSource(b, 32, 5); },
         of(&Vantrelwood_GetAudioDeembedderSource, 32, 5)},
        {SetDownconverterSettings,
         0,
         {3},
         [](Box b) { return Vantrelwood_SetDownconverterSettings(b, 3); },
         word(&Vantrelwood_GetDownconverterSettings, 3)},
        {SetADCSettings,
         0,
         {0x4A},
         [](Box b) { return Vantrelwood_SetADCSettings(b, 0x4A); },
         word(&Vantrelwood_GetADCSettings, 0x4A)},
        {SetMiscSettings,
         0,
         {0x25},
         [](Box b) { return Vantrelwood_SetMiscSettings(b, 0x25); },
         word(&Vantrelwood_GetMiscSettings, 0x25)},
        {SetDVIGeneralSettings,
         0,
         {0x9F},
         [](Box b) { return Vantrelwood_SetDVIGeneralSettings(b, 0x9F); },
         word(&Vantrelwood_GetDVIGeneralSettings, 0x9F)},
        {SetInputColourspaceSettings,
         0,
         {2},
         [](Box b) { return Vantrelwood_SetInputColourspaceSettings(b, 2); },
         word(&Vantrelwood_GetInputColourspaceSettings, 2)},
        {SetOutputColourspaceSettings,
         0,
         {0xF0},
         [](Box b) { return Vantrelwood_SetOutputColourspaceSettings(b, 0xF0); },
         word(&Vantrelwood_GetOutputColourspaceSettings, 0xF0)},
        {SetAnalogAudioInputGain,
         0,
         {509, 64, 128, 32},
         [](Box b) { return Vantrelwood_SetAnalogAudioInputGain(b, 12, -6, 0, -12); },
         [near](Box b) {
             // A gain is kept as 128 times its linear factor, cut to a whole number. 12 dB is a
             // factor of 3.981, which gives 509.6 and is kept as 509; read back, 20·log10(509/128)
             // is 11.990. In the same way -6 becomes 64 and reads -6.021, 0 becomes 128 and reads
             // 0, and -12 becomes 32 and reads -12.041.
             double g[4] = {};
             return Vantrelwood_GetAnalogAudioInputGain(b, &g[0], &g[1], &g[2], &g[3]) &&
                    near(g[0], 11.990) && near(g[1], -6.021) && near(g[2], 0) &&
                    near(g[3], -12.041);
         }},
        {SetAnalogAudioOutputGain,
         0,
         {255, 255, 255, 255},
         [](Box b) { return Vantrelwood_SetAnalogAudioOutputGain(b, 6, 6, 6, 6); },
         [near](Box b) {
             // Null is passed for the outputs not wanted, and the third must still be filled. 6 dB
             // gives 255.4, kept as 255, which reads back as 5.987.
             double g = 0;
             return Vantrelwood_GetAnalogAudioOutputGain(b, nullptr, nullptr, &g, nullptr) &&
                    near(g, 5.987);
         }},
        {SetAESAudioInputGain,
         0,
         {32},
         [](Box b) { return Vantrelwood_SetAESAudioInputGain(b, -20); },
         [near](Box b) {
             // -20 dB alone would give 12.8, but the gain is limited to -12 dB first, so the word
             // is 32 and -12.041 comes back.
             double g = 0;
             return Vantrelwood_GetAESAudioInputGain(b, &g) && near(g, -12.041);
         }},
        {SetAESAudioOutputGain,
         0,
         {509},
         [](Box b) { return Vantrelwood_SetAESAudioOutputGain(b, 20); },
         [near](Box b) {
             // The upper limit: 20 dB would give 1280, but it is held at 12 dB, so the word is
             // 509.
             double g = 0;
             return Vantrelwood_GetAESAudioOutputGain(b, &g) && near(g, 11.990);
         }},
        {SetRCAAudioOutputGain,
         0,
         {6},
         [](Box b) { return Vantrelwood_SetRCAAudioOutputGain(b, -6); },
         [](Box b) {
             // This gain is kept as a whole number of decibels of attenuation, -6 as 6, so it
             // comes back exactly and can be compared with ==.
             double g = 0;
             return Vantrelwood_GetRCAAudioOutputGain(b, &g) && g == -6.0;
         }},
        {SetAnalogVideoInputAGCenabled,
         0,
         {1},
         [](Box b) { return Vantrelwood_SetAnalogVideoInputAGCenabled(b, true); },
         flag(&Vantrelwood_GetAnalogVideoInputAGCenabled, true)},
        {SetAnalogComponentInGain,
         0,
         {0x40C080},
         [](Box b) { return Vantrelwood_SetAnalogComponentInGain(b, -128, -64, 64); },
         yuv(&Vantrelwood_GetAnalogComponentInGain, -128, -64, 64)},
        {SetAnalogCompositeInGain,
         0,
         {0xF04B},
         [](Box b) { return Vantrelwood_SetAnalogCompositeInGain(b, 75, -16); },
         bytes(&Vantrelwood_GetAnalogCompositeInGain, 75, -16)},
        {SetAnalogSVideoInGain,
         0,
         {0x1FFF},
         [](Box b) { return Vantrelwood_SetAnalogSVideoInGain(b, -1, 31); },
         bytes(&Vantrelwood_GetAnalogSVideoInGain, -1, 31)},
        {SetAnalogComponentOutGain,
         0,
         {0x030201},
         [](Box b) { return Vantrelwood_SetAnalogComponentOutGain(b, 1, 2, 3); },
         yuv(&Vantrelwood_GetAnalogComponentOutGain, 1, 2, 3)},
        {SetAnalogCompositeOutGain,
         0,
         {0xE050},
         [](Box b) { return Vantrelwood_SetAnalogCompositeOutGain(b, 80, -32); },
         bytes(&Vantrelwood_GetAnalogCompositeOutGain, 80, -32)},
        {SetDVIScaleSettings,
         0,
         {0xC},
         [](Box b) { return Vantrelwood_SetDVIScaleSettings(b, 0xC); },
         word(&Vantrelwood_GetDVIScaleSettings, 0xC)},
        {SetDVIOutputPosition,
         0,
         {4},
         [](Box b) { return Vantrelwood_SetDVIOutputPosition(b, 4); },
         word(&Vantrelwood_GetDVIOutputPosition, 4)},
        {SetDVIForceFrameRateValue,
         0,
         {2},
         [](Box b) { return Vantrelwood_SetDVIForceFrameRateValue(b, 2); },
         word(&Vantrelwood_GetDVIForceFrameRateValue, 2)},
    };
}

TEST(BoxDeviceList, ConfiguredBoxesThroughTheWatch) {
    qmh::iokit::setUpDevices({qmh::vantrelwoodsim::driver()});
    // The test sets no device list itself. It relies on one already being in place that has three
    // boxes, the two that can be opened first and in the order of the expected array below. These
    // handles give the box side of each check: the words it keeps and the violations it noted.
    const auto configured = qmh::vantrelwoodsim::configuredBoxes();
    ASSERT_EQ(configured.size(), 3u);
    // Both counts are taken after the devices are set up and before the watch exists, so later
    // differences come from the watch and the boxes it opens.
    const size_t names = qmh::iokit::liveObjectCount();
    const size_t connections = qmh::iokit::openConnectionCount();

    VantrelwoodNotificationRec watch{};
    Seen seen;
    ASSERT_TRUE(Vantrelwood_InstallNotification(&watch, &added, &seen, &removed, &seen));
    // The box of interface version 4 is never offered.
    ASSERT_EQ(seen.kept.size(), 2u);
    // What the watch holds for itself: the growth since the first count, less three objects for
    // each of the two open boxes. If the count went from 10 to 18, the watch's share would be 2.
    const size_t watchOwn = qmh::iokit::liveObjectCount() - names - 2 * 3;

    struct Expected {
        VantrelwoodModelID model;
        std::u16string label;
    };
    const Expected expected[] = {{kModelID_Halvern, u"Bay 2"}, {kModelID_Zavi2, u""}};
    const std::vector<WriteBack> setters = everySetter();
    // The same index picks the reported box, its configured counterpart and its expected values.
    // This works only while the refused box comes after the other two in the list.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Box box = seen.kept[i];
        VantrelwoodModelID model = 99;
        ASSERT_TRUE(Vantrelwood_GetModelID(box, &model));
        EXPECT_EQ(model, expected[i].model);
        EXPECT_EQ(labelText(box), expected[i].label);
        const qmh::vantrelwoodsim::PortCounts& ports = configured[i]->config().ports;
        // The position in this array is the port type number passed to the driver, so type 3 is
        // the AES inputs. Reordering the entries would compare the wrong ports.
        const uint32_t counts[] = {ports.analogIn, ports.analogOut, ports.rcaOut, ports.aesIn,
                                   ports.aesOut};
        for (uint32_t type = 0; type < 5; ++type) {
            // Starts from an unlikely count, so an output left unwritten does not pass for a port
            // type with no ports.
            uint32_t count = 99;
            EXPECT_TRUE(Vantrelwood_GetCountOfPortType(box, type, &count));
            EXPECT_EQ(count, counts[type]) << "port type " << type;
        }
        for (const WriteBack& s : setters) {
            SCOPED_TRACE(boxMethod(s.setter).name);
            EXPECT_TRUE(s.write(box));
            // Looks at the word inside the box and not through the getter. A setter and a getter
            // that packed a value wrongly in the same way would agree with each other, but not
            // with this.
            EXPECT_EQ(configured[i]->word(s.setter, s.id), s.word);
            // Calling an empty std::function throws, so the row without a getter must be skipped
            // here.
            if (s.readsBack) {
                EXPECT_TRUE(s.readsBack(box));
            }
        }
        // The label written comes back.
        const char16_t name[32] = u"Rack 7";
        // Passes all 64 bytes; the units after the text are zero, and labelText cuts at the first
        // of them.
        ASSERT_TRUE(Vantrelwood_SetLabel(box, name, sizeof name));
        EXPECT_EQ(labelText(box), u"Rack 7");
        EXPECT_TRUE(configured[i]->violations().empty());
    }

    // A box published now arrives through the run loop; an unplugged one leaves.
    auto later = qmh::vantrelwoodsim::publishBox({});
    // The callback runs only while the run loop does, so the new box is not in kept until this
    // wait has turned the loop.
    ASSERT_TRUE(runUntil([&] { return seen.kept.size() == 3; }));
    // Taken before the unplug because the callback erases this entry, after which kept[0] is a
    // different box.
    Box gone = seen.kept[0];
    configured[0]->unplug();
    ASSERT_TRUE(runUntil([&] { return !seen.removed.empty(); }));
    EXPECT_EQ(seen.removed, std::vector<Box>{gone});
    ASSERT_EQ(seen.kept.size(), 2u);

    // The two boxes still present are released: the second configured one and the one published
    // later. The unplugged box is no longer in kept, so it is not released here.
    for (Box box : seen.kept) {
        Vantrelwood_ReleaseInstanceHandle(box);
    }
    seen.kept.clear();
    // Three connections were opened by the watch and the test released two boxes, so this also
    // shows that the unplugged box's connection was closed.
    EXPECT_EQ(qmh::iokit::openConnectionCount(), connections);
    // Only the watch's own names are left: the unplugged box's service is gone from the
    // registry, the later box's is still published.
    EXPECT_EQ(qmh::iokit::liveObjectCount(), names + watchOwn);
    EXPECT_TRUE(later->violations().empty());

    // The program's watch would live as long as the process; the test ends its own.
    IOObjectRelease(watch.deviceAddedNotificationIterator);
    IONotificationPortDestroy(watch.notificationPort);
    CFRelease(watch.driverMatchingDictionary);
}

}  // namespace
