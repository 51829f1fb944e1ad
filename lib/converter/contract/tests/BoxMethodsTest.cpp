#include "converter/BoxMethods.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hardware/CallCheck.h"

namespace {

static_assert(BoxMethod(BoxSelector::GetLabel).structOutput.min == 32);
static_assert(FindBoxMethod("GetDetectedAnalogFormat")->selector == 81);
static_assert(FindBoxMethod("Vantrelwood_GetModelID") == nullptr);
static_assert(kBoxMethods.size() == 82);

// How a method's structures travel, as the driver's callers pass them.
enum class Data { none, record16, labelOut, labelIn };

struct Expected {
    uint32_t selector;
    const char* name;
    uint8_t scalarsIn;
    uint8_t scalarsOut;
    Data data;
};

// Every used row, as the box's callers make the calls.
const Expected kExpected[] = {
    {0, "GetDriverInterfaceVersion", 0, 1, Data::none},
    {1, "BeginFirmwareUpdate", 1, 0, Data::none},
    {2, "EndFirmwareUpdate", 1, 0, Data::none},
    {3, "WriteFirmwareSegment", 0, 0, Data::record16},
    {4, "IsFPGARunning", 0, 1, Data::none},
    {5, "GetFPGAVersion", 0, 3, Data::none},
    {6, "ResetFPGA", 0, 0, Data::none},
    {7, "GetModelID", 0, 1, Data::none},
    {8, "GetUsbProductID", 0, 1, Data::none},
    {9, "GetCountOfPortType", 1, 1, Data::none},
    {10, "GetLabel", 0, 0, Data::labelOut},
    {11, "SetLabel", 0, 0, Data::labelIn},
    {12, "GetLedSettings", 0, 2, Data::none},
    {13, "SetLedSettings", 2, 0, Data::none},
    {14, "GetThermalStatus", 0, 2, Data::none},
    {15, "GetLowSpeedFanOperation", 0, 1, Data::none},
    {16, "SetLowSpeedFanOperation", 1, 0, Data::none},
    {17, "ResetConfigurationToFactorySettings", 0, 0, Data::none},
    {20, "GetAnalogVideoSource", 1, 1, Data::none},
    {21, "SetAnalogVideoSource", 2, 0, Data::none},
    {22, "GetAnalogVideoInputSource", 0, 1, Data::none},
    {23, "SetAnalogVideoInputSource", 1, 0, Data::none},
    {24, "GetComponentUsesSMPTELevels", 0, 1, Data::none},
    {25, "SetComponentUsesSMPTELevels", 1, 0, Data::none},
    {26, "GetCompositeUses75Setup", 0, 1, Data::none},
    {27, "SetCompositeUses75Setup", 1, 0, Data::none},
    {28, "GetSDIVideoSource", 1, 1, Data::none},
    {29, "SetSDIVideoSource", 2, 0, Data::none},
    {30, "GetDVIVideoSource", 1, 1, Data::none},
    {31, "SetDVIVideoSource", 2, 0, Data::none},
    {32, "ReadGammaTable", 0, 0, Data::record16},
    {33, "WriteGammaTable", 0, 0, Data::record16},
    {34, "SaveGammaTable", 0, 0, Data::none},
    {35, "SetAudioEmbedderEnabled", 1, 0, Data::none},
    {36, "GetAudioEmbedderSource", 1, 1, Data::none},
    {37, "SetAudioEmbedderSource", 2, 0, Data::none},
    {38, "GetAudioDeembedderSource", 1, 1, Data::none},
    {39, "SetAudioDeembedderSource", 2, 0, Data::none},
    {40, "GetDownconverterSettings", 0, 1, Data::none},
    {41, "SetDownconverterSettings", 1, 0, Data::none},
    {42, "GetADCSettings", 0, 1, Data::none},
    {43, "SetADCSettings", 1, 0, Data::none},
    {44, "GetMiscSettings", 0, 1, Data::none},
    {45, "SetMiscSettings", 1, 0, Data::none},
    {46, "GetDVIGeneralSettings", 0, 1, Data::none},
    {47, "SetDVIGeneralSettings", 1, 0, Data::none},
    {48, "GetInputColourspaceSettings", 0, 1, Data::none},
    {49, "SetInputColourspaceSettings", 1, 0, Data::none},
    {50, "GetOutputColourspaceSettings", 0, 1, Data::none},
    {51, "SetOutputColourspaceSettings", 1, 0, Data::none},
    {52, "GetAnalogAudioInputGain", 0, 4, Data::none},
    {53, "GetAnalogAudioOutputGain", 0, 4, Data::none},
    {54, "GetAESAudioInputGain", 0, 1, Data::none},
    {55, "GetAESAudioOutputGain", 0, 1, Data::none},
    {56, "SetAnalogAudioInputGain", 4, 0, Data::none},
    {57, "SetAnalogAudioOutputGain", 4, 0, Data::none},
    {58, "SetAESAudioInputGain", 1, 0, Data::none},
    {59, "SetAESAudioOutputGain", 1, 0, Data::none},
    {60, "GetRCAAudioOutputGain", 0, 1, Data::none},
    {61, "SetRCAAudioOutputGain", 1, 0, Data::none},
    {62, "GetAnalogVideoInputAGCenabled", 0, 1, Data::none},
    {63, "SetAnalogVideoInputAGCenabled", 1, 0, Data::none},
    {64, "GetAnalogComponentInGain", 0, 1, Data::none},
    {65, "SetAnalogComponentInGain", 1, 0, Data::none},
    {66, "GetAnalogCompositeInGain", 0, 1, Data::none},
    {67, "SetAnalogCompositeInGain", 1, 0, Data::none},
    {68, "GetAnalogSVideoInGain", 0, 1, Data::none},
    {69, "SetAnalogSVideoInGain", 1, 0, Data::none},
    {70, "GetAnalogComponentOutGain", 0, 1, Data::none},
    {71, "SetAnalogComponentOutGain", 1, 0, Data::none},
    {72, "GetAnalogCompositeOutGain", 0, 1, Data::none},
    {73, "SetAnalogCompositeOutGain", 1, 0, Data::none},
    {74, "GetDVIScaleSettings", 0, 1, Data::none},
    {75, "SetDVIScaleSettings", 1, 0, Data::none},
    {76, "GetDVIOutputPosition", 0, 1, Data::none},
    {77, "SetDVIOutputPosition", 1, 0, Data::none},
    {78, "GetDVIForceFrameRateValue", 0, 1, Data::none},
    {79, "SetDVIForceFrameRateValue", 1, 0, Data::none},
    {80, "GetDetectedSDIFormat", 0, 1, Data::none},
    {81, "GetDetectedAnalogFormat", 0, 1, Data::none},
};

// A call of the expected shape, or one broken in a single way.
struct Call {
    std::array<uint64_t, 8> scalarsIn{};
    std::array<uint64_t, 8> scalarsOut{};
    std::vector<uint8_t> structIn, structOut;
    CallArguments args(uint32_t in, uint32_t out) const {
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
Call MakeCall(Data data, size_t size) {
    Call c;
    (data == Data::labelOut ? c.structOut : c.structIn).resize(data == Data::none ? 0 : size);
    return c;
}

TEST(BoxMethods, EveryUsedRowTakesItsCallsAndRefusesOthers) {
    ASSERT_EQ(std::size(kExpected), kBoxMethodCount - 2);
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.name);
        const CardMethodInfo& m = BoxMethod(e.selector);
        EXPECT_EQ(m.name, e.name);
        EXPECT_TRUE(m.described);
        EXPECT_TRUE(m.namedByDriver);
        EXPECT_EQ(m.inputCarriesAddresses, e.data == Data::record16);
        const bool label = e.data == Data::labelIn || e.data == Data::labelOut;
        // Right shapes: labels of 32 bytes and of a larger caller buffer.
        for (size_t size : {size_t{32}, size_t{64}}) {
            Call c = MakeCall(e.data, label ? size : 16);
            EXPECT_EQ(CheckCall(m, c.args(e.scalarsIn, e.scalarsOut)), "") << size;
        }
        Call c = MakeCall(e.data, label ? 32 : 16);
        EXPECT_NE(CheckCall(m, c.args(e.scalarsIn + 1, e.scalarsOut)), "");
        EXPECT_NE(CheckCall(m, c.args(e.scalarsIn, e.scalarsOut + 1)), "");
        if (e.scalarsIn > 0) {
            EXPECT_NE(CheckCall(m, c.args(e.scalarsIn - 1, e.scalarsOut)), "");
        }
        if (e.scalarsOut > 0) {
            EXPECT_NE(CheckCall(m, c.args(e.scalarsIn, e.scalarsOut - 1)), "");
        }
        if (e.data == Data::none) {
            Call extra = MakeCall(Data::record16, 16);
            EXPECT_NE(CheckCall(m, extra.args(e.scalarsIn, e.scalarsOut)), "");
        } else {
            // A structure a byte short, a byte long, or missing.
            for (size_t size : {label ? size_t{31} : size_t{15}, size_t{17}, size_t{0}}) {
                if (label && size == 17) {
                    continue;
                }
                Call bad = MakeCall(e.data, size);
                EXPECT_NE(CheckCall(m, bad.args(e.scalarsIn, e.scalarsOut)), "") << size;
            }
        }
    }
}

TEST(BoxMethods, UnusedSelectorsTakeNoCall) {
    for (uint32_t selector : {18u, 19u}) {
        const CardMethodInfo& m = BoxMethod(selector);
        EXPECT_FALSE(m.described);
        EXPECT_FALSE(m.namedByDriver);
        EXPECT_NE(CheckCall(m, {}), "");
    }
}

TEST(BoxMethods, ScalarTypes) {
    // The LED flashing value travels sign-extended, its brightness as a byte.
    const CardMethodInfo& led = BoxMethod(BoxSelector::SetLedSettings);
    EXPECT_EQ(CheckScalar(led.inputTypes.types[1], 1, 0xFFFFFFFFFFFFFFFFu), "");
    EXPECT_NE(CheckScalar(led.inputTypes.types[1], 1, 0xFFFFFFFFu), "");
    EXPECT_NE(CheckScalar(led.inputTypes.types[0], 0, 0x100), "");
    // The RCA attenuation travels as a 32-bit word, zero-extended.
    const CardMethodInfo& rca = BoxMethod(BoxSelector::SetRCAAudioOutputGain);
    EXPECT_EQ(CheckScalar(rca.inputTypes.types[0], 0, 0xFFFFFFFAu), "");
    EXPECT_NE(CheckScalar(rca.inputTypes.types[0], 0, 0xFFFFFFFFFFFFFFFAu), "");
    EXPECT_NE(
        CheckScalar(BoxMethod(BoxSelector::SetLowSpeedFanOperation).inputTypes.types[0], 0, 2), "");
}

TEST(BoxMethodsDeathTest, SelectorBeyondTheTableAborts) {
    EXPECT_DEATH(BoxMethod(uint64_t{82}), "");
}

}  // namespace
