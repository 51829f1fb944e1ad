/*
 * Holds the box method table to a second, hand-written list of call shapes, so a slip in either
 * one shows up as a mismatch. The assertions at namespace scope fail the build; the rest runs as
 * tests. For each listed method a call is built with the right structure sizes, turned into the
 * argument record and given to the call check, which answers an empty string for an accepted call
 * and a non-empty one for a refusal. The same call is then bent in one respect at a time and must
 * be refused. Separate tests cover the two unused selectors, the width and sign of single scalars,
 * and a selector past the end.
 */
#include "converter/BoxMethods.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hardware/CallCheck.h"

namespace {

// Evaluated while compiling, so a wrong row here stops the build before a test can run.
static_assert(boxMethod(BoxSelector::GetLabel).structOutput.min == 32);
// Were the name not found, this would dereference null, which a constant expression does not
// allow, so the build fails in that case too.
static_assert(findBoxMethod("GetDetectedAnalogFormat")->selector == 81);
// Names are looked up exactly as the table spells them; a prefixed form finds nothing.
static_assert(findBoxMethod("Vantrelwood_GetModelID") == nullptr);
// Selectors 0 to 81 make 82 rows; adding a method means changing this number and adding a row to
// the expected list.
static_assert(kBoxMethods.size() == 82);

// How a method's structures travel, as the driver's callers pass them.
enum class Data { kNone, kRecord16, kLabelOut, kLabelIn };

struct Expected {
    // Written out because the position in the list is not the selector: after 17 comes 20.
    uint32_t selector;
    const char* name;
    uint8_t scalarsIn;
    uint8_t scalarsOut;
    Data data;
};

// Every used row, as the box's callers make the calls.
const Expected kExpected[] = {
    {0, "GetDriverInterfaceVersion", 0, 1, Data::kNone},
    {1, "BeginFirmwareUpdate", 1, 0, Data::kNone},
    {2, "EndFirmwareUpdate", 1, 0, Data::kNone},
    {3, "WriteFirmwareSegment", 0, 0, Data::kRecord16},
    {4, "IsFPGARunning", 0, 1, Data::kNone},
    {5, "GetFPGAVersion", 0, 3, Data::kNone},
    {6, "ResetFPGA", 0, 0, Data::kNone},
    {7, "GetModelID", 0, 1, Data::kNone},
    {8, "GetUsbProductID", 0, 1, Data::kNone},
    {9, "GetCountOfPortType", 1, 1, Data::kNone},
    {10, "GetLabel", 0, 0, Data::kLabelOut},
    {11, "SetLabel", 0, 0, Data::kLabelIn},
    {12, "GetLedSettings", 0, 2, Data::kNone},
    {13, "SetLedSettings", 2, 0, Data::kNone},
    {14, "GetThermalStatus", 0, 2, Data::kNone},
    {15, "GetLowSpeedFanOperation", 0, 1, Data::kNone},
    {16, "SetLowSpeedFanOperation", 1, 0, Data::kNone},
    {17, "ResetConfigurationToFactorySettings", 0, 0, Data::kNone},
    {20, "GetAnalogVideoSource", 1, 1, Data::kNone},
    {21, "SetAnalogVideoSource", 2, 0, Data::kNone},
    {22, "GetAnalogVideoInputSource", 0, 1, Data::kNone},
    {23, "SetAnalogVideoInputSource", 1, 0, Data::kNone},
    {24, "GetComponentUsesSMPTELevels", 0, 1, Data::kNone},
    {25, "SetComponentUsesSMPTELevels", 1, 0, Data::kNone},
    {26, "GetCompositeUses75Setup", 0, 1, Data::kNone},
    {27, "SetCompositeUses75Setup", 1, 0, Data::kNone},
    {28, "GetSDIVideoSource", 1, 1, Data::kNone},
    {29, "SetSDIVideoSource", 2, 0, Data::kNone},
    {30, "GetDVIVideoSource", 1, 1, Data::kNone},
    {31, "SetDVIVideoSource", 2, 0, Data::kNone},
    {32, "ReadGammaTable", 0, 0, Data::kRecord16},
    {33, "WriteGammaTable", 0, 0, Data::kRecord16},
    {34, "SaveGammaTable", 0, 0, Data::kNone},
    {35, "SetAudioEmbedderEnabled", 1, 0, Data::kNone},
    {36, "GetAudioEmbedderSource", 1, 1, Data::kNone},
    {37, "SetAudioEmbedderSource", 2, 0, Data::kNone},
    {38, "GetAudioDeembedderSource", 1, 1, Data::kNone},
    {39, "SetAudioDeembedderSource", 2, 0, Data::kNone},
    {40, "GetDownconverterSettings", 0, 1, Data::kNone},
    {41, "SetDownconverterSettings", 1, 0, Data::kNone},
    {42, "GetADCSettings", 0, 1, Data::kNone},
    {43, "SetADCSettings", 1, 0, Data::kNone},
    {44, "GetMiscSettings", 0, 1, Data::kNone},
    {45, "SetMiscSettings", 1, 0, Data::kNone},
    {46, "GetDVIGeneralSettings", 0, 1, Data::kNone},
    {47, "SetDVIGeneralSettings", 1, 0, Data::kNone},
    {48, "GetInputColourspaceSettings", 0, 1, Data::kNone},
    {49, "SetInputColourspaceSettings", 1, 0, Data::kNone},
    {50, "GetOutputColourspaceSettings", 0, 1, Data::kNone},
    {51, "SetOutputColourspaceSettings", 1, 0, Data::kNone},
    {52, "GetAnalogAudioInputGain", 0, 4, Data::kNone},
    {53, "GetAnalogAudioOutputGain", 0, 4, Data::kNone},
    {54, "GetAESAudioInputGain", 0, 1, Data::kNone},
    {55, "GetAESAudioOutputGain", 0, 1, Data::kNone},
    {56, "SetAnalogAudioInputGain", 4, 0, Data::kNone},
    {57, "SetAnalogAudioOutputGain", 4, 0, Data::kNone},
    {58, "SetAESAudioInputGain", 1, 0, Data::kNone},
    {59, "SetAESAudioOutputGain", 1, 0, Data::kNone},
    {60, "GetRCAAudioOutputGain", 0, 1, Data::kNone},
    {61, "SetRCAAudioOutputGain", 1, 0, Data::kNone},
    {62, "GetAnalogVideoInputAGCenabled", 0, 1, Data::kNone},
    {63, "SetAnalogVideoInputAGCenabled", 1, 0, Data::kNone},
    {64, "GetAnalogComponentInGain", 0, 1, Data::kNone},
    {65, "SetAnalogComponentInGain", 1, 0, Data::kNone},
    {66, "GetAnalogCompositeInGain", 0, 1, Data::kNone},
    {67, "SetAnalogCompositeInGain", 1, 0, Data::kNone},
    {68, "GetAnalogSVideoInGain", 0, 1, Data::kNone},
    {69, "SetAnalogSVideoInGain", 1, 0, Data::kNone},
    {70, "GetAnalogComponentOutGain", 0, 1, Data::kNone},
    {71, "SetAnalogComponentOutGain", 1, 0, Data::kNone},
    {72, "GetAnalogCompositeOutGain", 0, 1, Data::kNone},
    {73, "SetAnalogCompositeOutGain", 1, 0, Data::kNone},
    {74, "GetDVIScaleSettings", 0, 1, Data::kNone},
    {75, "SetDVIScaleSettings", 1, 0, Data::kNone},
    {76, "GetDVIOutputPosition", 0, 1, Data::kNone},
    {77, "SetDVIOutputPosition", 1, 0, Data::kNone},
    {78, "GetDVIForceFrameRateValue", 0, 1, Data::kNone},
    {79, "SetDVIForceFrameRateValue", 1, 0, Data::kNone},
    {80, "GetDetectedSDIFormat", 0, 1, Data::kNone},
    {81, "GetDetectedAnalogFormat", 0, 1, Data::kNone},
};

// A call of the expected shape, or one broken in a single way.
struct Call {
    // Eight slots leave room for the largest count tried, four scalars plus one too many, so even
    // a wrong count stays inside the array.
    std::array<uint64_t, 8> scalarsIn{};
    std::array<uint64_t, 8> scalarsOut{};
    std::vector<uint8_t> structIn, structOut;
    // The counts come from the caller so that one call can be tried with right and wrong numbers
    // of scalars. The result points into this object and must not outlive it.
    CallArguments args(uint32_t in, uint32_t out) const {
        // An absent structure goes as null with size 0; data() of an empty vector need not be
        // null.
        return {scalarsIn.data(),
                in,
                structIn.empty() ? nullptr : structIn.data(),
                structIn.size(),
                scalarsOut.data(),
                out,
                structOut.empty() ? nullptr : structOut.data(),
                structOut.size()};
    }
};

// A call whose structure, if the method has one, is of this size.
Call makeCall(Data data, size_t size) {
    // Only a label being read uses the output buffer. A 16-byte record is input even for
    // ReadGammaTable, since it carries the address and length of the caller's memory rather than
    // the table itself.
    Call c;
    (data == Data::kLabelOut ? c.structOut : c.structIn).resize(data == Data::kNone ? 0 : size);
    return c;
}

TEST(BoxMethods, EveryUsedRowTakesItsCallsAndRefusesOthers) {
    // The two left out are selectors 18 and 19, so 80 entries are expected. The check stops the
    // test at once if a row was added on one side only.
    ASSERT_EQ(std::size(kExpected), kBoxMethodCount - 2);
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        const CardMethodInfo& m = boxMethod(e.selector);
        EXPECT_EQ(m.name, e.name);
        EXPECT_TRUE(m.described);
        EXPECT_TRUE(m.namedByDriver);
        // True for the three methods that take a 16-byte record, selectors 3, 32 and 33, and false
        // for the others.
        EXPECT_EQ(m.inputCarriesAddresses, e.data == Data::kRecord16);
        const bool label = e.data == Data::kLabelIn || e.data == Data::kLabelOut;
        // Right shapes: labels of 32 bytes and of a larger caller buffer.
        for (size_t size : {size_t{32}, size_t{64}}) {
            // Only labels vary with the loop; other methods get the same call twice.
            Call c = makeCall(e.data, label ? size : 16);
            EXPECT_EQ(checkCall(m, c.args(e.scalarsIn, e.scalarsOut)), "") << size;
        }
        Call c = makeCall(e.data, label ? 32 : 16);
        EXPECT_NE(checkCall(m, c.args(e.scalarsIn + 1, e.scalarsOut)), "");
        EXPECT_NE(checkCall(m, c.args(e.scalarsIn, e.scalarsOut + 1)), "");
        // With no scalars expected, one fewer would be -1, which wraps to 4294967295 as an
        // unsigned count instead of testing a near miss.
        if (e.scalarsIn > 0) {
            EXPECT_NE(checkCall(m, c.args(e.scalarsIn - 1, e.scalarsOut)), "");
        }
        if (e.scalarsOut > 0) {
            EXPECT_NE(checkCall(m, c.args(e.scalarsIn, e.scalarsOut - 1)), "");
        }
        if (e.data == Data::kNone) {
            // A method without a structure must refuse one even when its scalar counts are right.
            Call extra = makeCall(Data::kRecord16, 16);
            EXPECT_NE(checkCall(m, extra.args(e.scalarsIn, e.scalarsOut)), "");
        } else {
            // A structure a byte short, a byte long, or missing.
            for (size_t size : {label ? size_t{31} : size_t{15}, size_t{17}, size_t{0}}) {
                // One byte too long is a fault only for the fixed 16-byte record. Labels have a
                // minimum of 32 and may be longer, so they are tried with 31 and 0 bytes.
                if (label && size == 17) {
                    continue;
                }
                Call bad = makeCall(e.data, size);
                EXPECT_NE(checkCall(m, bad.args(e.scalarsIn, e.scalarsOut)), "") << size;
            }
        }
    }
}

TEST(BoxMethods, UnusedSelectorsTakeNoCall) {
    for (uint32_t selector : {18u, 19u}) {
        const CardMethodInfo& m = boxMethod(selector);
        EXPECT_FALSE(m.described);
        EXPECT_FALSE(m.namedByDriver);
        // An empty call is the shape a method such as ResetFPGA accepts, so the refusal comes from
        // the row being undescribed, not from a wrong count.
        EXPECT_NE(checkCall(m, {}), "");
    }
}

TEST(BoxMethods, ScalarTypes) {
    // The LED flashing value travels sign-extended, its brightness as a byte.
    const CardMethodInfo& led = boxMethod(BoxSelector::SetLedSettings);
    // All 64 bits set is -1 sign-extended from 32 bits.
    EXPECT_EQ(checkScalar(led.inputTypes.types[1], 1, 0xFFFFFFFFFFFFFFFFu), "");
    // The same low 32 bits with a zero upper half read as 4294967295, beyond a signed 32-bit
    // value.
    EXPECT_NE(checkScalar(led.inputTypes.types[1], 1, 0xFFFFFFFFu), "");
    // 0x100 is 256, one more than a byte holds.
    EXPECT_NE(checkScalar(led.inputTypes.types[0], 0, 0x100), "");
    // The RCA attenuation travels as a 32-bit word, zero-extended.
    const CardMethodInfo& rca = boxMethod(BoxSelector::SetRCAAudioOutputGain);
    // The low 32 bits of -6, with the upper half zero.
    EXPECT_EQ(checkScalar(rca.inputTypes.types[0], 0, 0xFFFFFFFAu), "");
    // The same -6 sign-extended to 64 bits no longer fits an unsigned 32-bit word.
    EXPECT_NE(checkScalar(rca.inputTypes.types[0], 0, 0xFFFFFFFFFFFFFFFAu), "");
    // The switch is typed as a boolean, so 2 is refused although it would fit a byte.
    EXPECT_NE(
        checkScalar(boxMethod(BoxSelector::SetLowSpeedFanOperation).inputTypes.types[0], 0, 2), "");
}

TEST(BoxMethodsDeathTest, SelectorBeyondTheTableAborts) {
    // 82 is the first selector past the last row, 81; the lookup must end the process there
    // instead of reading beyond the array. The death check runs the call in a child process, so
    // the other tests go on.
    EXPECT_DEATH(boxMethod(uint64_t{82}), "");
}

}  // namespace
