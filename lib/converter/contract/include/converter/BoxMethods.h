// The box driver's user-client methods: one list names each method once, with its selector,
// call shape, the type of each scalar and its structure sizes. The selector enumeration and
// the method table follow from it; the box driver functions and the virtual box check calls
// against the table. The rows take the card contract's form so that one check serves both.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hardware/CardMethods.h"

// The model id a box reports through GetModelID.
using VantrelwoodModelID = uint32_t;
inline constexpr VantrelwoodModelID kModelID_Vantrelwood = 0;
inline constexpr VantrelwoodModelID kModelID_Halvern = 1;
inline constexpr VantrelwoodModelID kModelID_Lumo = 3;
inline constexpr VantrelwoodModelID kModelID_Zavi = 4;
inline constexpr VantrelwoodModelID kModelID_Ostrell = 5;
inline constexpr VantrelwoodModelID kModelID_Zavi2 = 6;
inline constexpr VantrelwoodModelID kModelID_Trennel = 7;

namespace qmh::converter {

// The driver's IOKit class; one service per connected box.
inline constexpr char kBoxServiceClass[] =
    "com_quillmarsh_design_iokit_Quillmarsh_Vantrelwood_Driver";
inline constexpr uint32_t kBoxUserClientType = 0;
// The only interface version a box may be opened with.
inline constexpr uint64_t kBoxInterfaceVersion = 5;
// The general-interest message that says the box's service is terminated.
inline constexpr uint32_t kBoxRemovedMessage = 0xE0000010;

// Firmware segments, gamma tables: a 16-byte record of a caller address and a length.
inline constexpr uint32_t kBoxBufferRecordSize = 16;
// The smallest label buffer the driver takes or fills.
inline constexpr uint32_t kBoxLabelMinSize = 32;
// The gamma table: 1024 words of 32 bits.
inline constexpr uint32_t kBoxGammaTableWords = 1024;
inline constexpr uint32_t kBoxGammaTableSize = kBoxGammaTableWords * 4;

}  // namespace qmh::converter

// clang-format off
// M(selector, name, row): every method of the box driver, in selector order.
#define QMH_BOX_METHODS(M) \
    /* Identity and firmware */ \
    M(0, GetDriverInterfaceVersion, ReadScalar(Out(U32))) \
    M(1, BeginFirmwareUpdate, WriteScalar(In(U32))) \
    M(2, EndFirmwareUpdate, WriteScalar(In(U32))) \
    M(3, WriteFirmwareSegment, addressesIn(WriteStruct(kBufferRecord))) \
    M(4, IsFPGARunning, ReadScalar(Out(U32))) \
    M(5, GetFPGAVersion, ReadScalar(Out(U32, U32, U32))) \
    M(6, ResetFPGA, Call()) \
    M(7, GetModelID, ReadScalar(Out(U32))) \
    M(8, GetUsbProductID, ReadScalar(Out(U32))) \
    M(9, GetCountOfPortType, WriteScalarReadScalar(In(U32), Out(U32))) \
    /* Label, LED, thermal, fan, factory settings */ \
    M(10, GetLabel, ReadStruct(kLabel)) \
    M(11, SetLabel, WriteStruct(kLabel)) \
    M(12, GetLedSettings, ReadScalar(Out(U32, U32))) \
    M(13, SetLedSettings, WriteScalar(In(U8, S32))) \
    M(14, GetThermalStatus, ReadScalar(Out(U32, U32))) \
    M(15, GetLowSpeedFanOperation, ReadScalar(Out(U32))) \
    M(16, SetLowSpeedFanOperation, WriteScalar(In(kBool))) \
    M(17, ResetConfigurationToFactorySettings, Call()) \
    M(18, Unused18, unnamed(undescribed())) \
    M(19, Unused19, unnamed(undescribed())) \
    /* Video routing and levels */ \
    M(20, GetAnalogVideoSource, WriteScalarReadScalar(In(U32), Out(U32))) \
    M(21, SetAnalogVideoSource, WriteScalar(In(U32, U32))) \
    M(22, GetAnalogVideoInputSource, ReadScalar(Out(U32))) \
    M(23, SetAnalogVideoInputSource, WriteScalar(In(U32))) \
    M(24, GetComponentUsesSMPTELevels, ReadScalar(Out(U32))) \
    M(25, SetComponentUsesSMPTELevels, WriteScalar(In(kBool))) \
    M(26, GetCompositeUses75Setup, ReadScalar(Out(U32))) \
    M(27, SetCompositeUses75Setup, WriteScalar(In(kBool))) \
    M(28, GetSDIVideoSource, WriteScalarReadScalar(In(U32), Out(U32))) \
    M(29, SetSDIVideoSource, WriteScalar(In(U32, U32))) \
    M(30, GetDVIVideoSource, WriteScalarReadScalar(In(U32), Out(U32))) \
    M(31, SetDVIVideoSource, WriteScalar(In(U32, U32))) \
    /* Gamma table */ \
    M(32, ReadGammaTable, addressesIn(WriteStruct(kBufferRecord))) \
    M(33, WriteGammaTable, addressesIn(WriteStruct(kBufferRecord))) \
    M(34, SaveGammaTable, Call()) \
    /* Audio routing */ \
    M(35, SetAudioEmbedderEnabled, WriteScalar(In(kBool))) \
    M(36, GetAudioEmbedderSource, WriteScalarReadScalar(In(U32), Out(U32))) \
    M(37, SetAudioEmbedderSource, WriteScalar(In(U32, U32))) \
    M(38, GetAudioDeembedderSource, WriteScalarReadScalar(In(U32), Out(U32))) \
    M(39, SetAudioDeembedderSource, WriteScalar(In(U32, U32))) \
    /* Settings words */ \
    M(40, GetDownconverterSettings, ReadScalar(Out(U32))) \
    M(41, SetDownconverterSettings, WriteScalar(In(U32))) \
    M(42, GetADCSettings, ReadScalar(Out(U32))) \
    M(43, SetADCSettings, WriteScalar(In(U32))) \
    M(44, GetMiscSettings, ReadScalar(Out(U32))) \
    M(45, SetMiscSettings, WriteScalar(In(U32))) \
    M(46, GetDVIGeneralSettings, ReadScalar(Out(U32))) \
    M(47, SetDVIGeneralSettings, WriteScalar(In(U32))) \
    M(48, GetInputColourspaceSettings, ReadScalar(Out(U32))) \
    M(49, SetInputColourspaceSettings, WriteScalar(In(U32))) \
    M(50, GetOutputColourspaceSettings, ReadScalar(Out(U32))) \
    M(51, SetOutputColourspaceSettings, WriteScalar(In(U32))) \
    /* Audio gains */ \
    M(52, GetAnalogAudioInputGain, ReadScalar(Out(U32, U32, U32, U32))) \
    M(53, GetAnalogAudioOutputGain, ReadScalar(Out(U32, U32, U32, U32))) \
    M(54, GetAESAudioInputGain, ReadScalar(Out(U32))) \
    M(55, GetAESAudioOutputGain, ReadScalar(Out(U32))) \
    M(56, SetAnalogAudioInputGain, WriteScalar(In(U32, U32, U32, U32))) \
    M(57, SetAnalogAudioOutputGain, WriteScalar(In(U32, U32, U32, U32))) \
    M(58, SetAESAudioInputGain, WriteScalar(In(U32))) \
    M(59, SetAESAudioOutputGain, WriteScalar(In(U32))) \
    M(60, GetRCAAudioOutputGain, ReadScalar(Out(U32))) \
    M(61, SetRCAAudioOutputGain, WriteScalar(In(U32))) \
    /* Analog video gains */ \
    M(62, GetAnalogVideoInputAGCenabled, ReadScalar(Out(U32))) \
    M(63, SetAnalogVideoInputAGCenabled, WriteScalar(In(kBool))) \
    M(64, GetAnalogComponentInGain, ReadScalar(Out(U32))) \
    M(65, SetAnalogComponentInGain, WriteScalar(In(U32))) \
    M(66, GetAnalogCompositeInGain, ReadScalar(Out(U32))) \
    M(67, SetAnalogCompositeInGain, WriteScalar(In(U32))) \
    M(68, GetAnalogSVideoInGain, ReadScalar(Out(U32))) \
    M(69, SetAnalogSVideoInGain, WriteScalar(In(U32))) \
    M(70, GetAnalogComponentOutGain, ReadScalar(Out(U32))) \
    M(71, SetAnalogComponentOutGain, WriteScalar(In(U32))) \
    M(72, GetAnalogCompositeOutGain, ReadScalar(Out(U32))) \
    M(73, SetAnalogCompositeOutGain, WriteScalar(In(U32))) \
    /* DVI scaling, position and frame rate; detected formats */ \
    M(74, GetDVIScaleSettings, ReadScalar(Out(U32))) \
    M(75, SetDVIScaleSettings, WriteScalar(In(U32))) \
    M(76, GetDVIOutputPosition, ReadScalar(Out(U32))) \
    M(77, SetDVIOutputPosition, WriteScalar(In(U32))) \
    M(78, GetDVIForceFrameRateValue, ReadScalar(Out(U32))) \
    M(79, SetDVIForceFrameRateValue, WriteScalar(In(U32))) \
    M(80, GetDetectedSDIFormat, ReadScalar(Out(U32))) \
    M(81, GetDetectedAnalogFormat, ReadScalar(Out(U32)))
// clang-format on

// The box driver's methods by name; the value is the selector.
enum class BoxSelector : uint32_t {
#define QMH_BOX_SELECTOR(selector, name, row) name = selector,
    QMH_BOX_METHODS(QMH_BOX_SELECTOR)
#undef QMH_BOX_SELECTOR
};

constexpr uint32_t SelectorValue(BoxSelector selector) {
    return static_cast<uint32_t>(selector);
}

inline constexpr uint32_t kBoxMethodCount = 0
#define QMH_BOX_COUNT(selector, name, row) +1
    QMH_BOX_METHODS(QMH_BOX_COUNT)
#undef QMH_BOX_COUNT
    ;

namespace box_method_rows {
using namespace card_method_rows;
using enum ScalarType;

// Address and length of caller memory.
inline constexpr StructSize kBufferRecord = fixedStruct(qmh::converter::kBoxBufferRecordSize);
// The label: at least 32 bytes, up to the caller's buffer.
inline constexpr StructSize kLabel =
    variableStruct(qmh::converter::kBoxLabelMinSize, kMaxInlineStructSize);

constexpr CardMethodInfo Named(CardMethodInfo m, BoxSelector selector, std::string_view name) {
    m.selector = SelectorValue(selector);
    m.name = name;
    return m;
}

inline constexpr std::array<CardMethodInfo, kBoxMethodCount> kRows = {{
#define QMH_BOX_ROW(selector, name, row) Named(row, BoxSelector::name, #name),
    QMH_BOX_METHODS(QMH_BOX_ROW)
#undef QMH_BOX_ROW
}};

static_assert(rowsInSelectorOrder(kRows), "row i must describe selector i");
static_assert(scalarTypesMatchCounts(kRows));
}  // namespace box_method_rows

inline constexpr const std::array<CardMethodInfo, kBoxMethodCount>& kBoxMethods =
    box_method_rows::kRows;

constexpr bool isBoxMethod(uint64_t selector) {
    return selector < kBoxMethodCount;
}

// The row of a selector; a selector of kBoxMethodCount or more does not compile in a constant
// expression and aborts at run time.
constexpr const CardMethodInfo& boxMethod(uint64_t selector) {
    if (!isBoxMethod(selector)) {
        std::abort();
    }
    return kBoxMethods[selector];
}

constexpr const CardMethodInfo& boxMethod(BoxSelector selector) {
    return kBoxMethods[SelectorValue(selector)];
}

// The row with this name, or null.
constexpr const CardMethodInfo* findBoxMethod(std::string_view name) {
    return card_method_rows::findRow(kBoxMethods, name);
}
