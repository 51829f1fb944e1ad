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
    M(0, GetDriverInterfaceVersion, readScalar(out(U32))) \
    M(1, BeginFirmwareUpdate, writeScalar(in(U32))) \
    M(2, EndFirmwareUpdate, writeScalar(in(U32))) \
    M(3, WriteFirmwareSegment, addressesIn(writeStruct(kBufferRecord))) \
    M(4, IsFPGARunning, readScalar(out(U32))) \
    M(5, GetFPGAVersion, readScalar(out(U32, U32, U32))) \
    M(6, ResetFPGA, call()) \
    M(7, GetModelID, readScalar(out(U32))) \
    M(8, GetUsbProductID, readScalar(out(U32))) \
    M(9, GetCountOfPortType, writeScalarReadScalar(in(U32), out(U32))) \
    /* Label, LED, thermal, fan, factory settings */ \
    M(10, GetLabel, readStruct(kLabel)) \
    M(11, SetLabel, writeStruct(kLabel)) \
    M(12, GetLedSettings, readScalar(out(U32, U32))) \
    M(13, SetLedSettings, writeScalar(in(U8, S32))) \
    M(14, GetThermalStatus, readScalar(out(U32, U32))) \
    M(15, GetLowSpeedFanOperation, readScalar(out(U32))) \
    M(16, SetLowSpeedFanOperation, writeScalar(in(kBool))) \
    M(17, ResetConfigurationToFactorySettings, call()) \
    M(18, Unused18, unnamed(undescribed())) \
    M(19, Unused19, unnamed(undescribed())) \
    /* Video routing and levels */ \
    M(20, GetAnalogVideoSource, writeScalarReadScalar(in(U32), out(U32))) \
    M(21, SetAnalogVideoSource, writeScalar(in(U32, U32))) \
    M(22, GetAnalogVideoInputSource, readScalar(out(U32))) \
    M(23, SetAnalogVideoInputSource, writeScalar(in(U32))) \
    M(24, GetComponentUsesSMPTELevels, readScalar(out(U32))) \
    M(25, SetComponentUsesSMPTELevels, writeScalar(in(kBool))) \
    M(26, GetCompositeUses75Setup, readScalar(out(U32))) \
    M(27, SetCompositeUses75Setup, writeScalar(in(kBool))) \
    M(28, GetSDIVideoSource, writeScalarReadScalar(in(U32), out(U32))) \
    M(29, SetSDIVideoSource, writeScalar(in(U32, U32))) \
    M(30, GetDVIVideoSource, writeScalarReadScalar(in(U32), out(U32))) \
    M(31, SetDVIVideoSource, writeScalar(in(U32, U32))) \
    /* Gamma table */ \
    M(32, ReadGammaTable, addressesIn(writeStruct(kBufferRecord))) \
    M(33, WriteGammaTable, addressesIn(writeStruct(kBufferRecord))) \
    M(34, SaveGammaTable, call()) \
    /* Audio routing */ \
    M(35, SetAudioEmbedderEnabled, writeScalar(in(kBool))) \
    M(36, GetAudioEmbedderSource, writeScalarReadScalar(in(U32), out(U32))) \
    M(37, SetAudioEmbedderSource, writeScalar(in(U32, U32))) \
    M(38, GetAudioDeembedderSource, writeScalarReadScalar(in(U32), out(U32))) \
    M(39, SetAudioDeembedderSource, writeScalar(in(U32, U32))) \
    /* Settings words */ \
    M(40, GetDownconverterSettings, readScalar(out(U32))) \
    M(41, SetDownconverterSettings, writeScalar(in(U32))) \
    M(42, GetADCSettings, readScalar(out(U32))) \
    M(43, SetADCSettings, writeScalar(in(U32))) \
    M(44, GetMiscSettings, readScalar(out(U32))) \
    M(45, SetMiscSettings, writeScalar(in(U32))) \
    M(46, GetDVIGeneralSettings, readScalar(out(U32))) \
    M(47, SetDVIGeneralSettings, writeScalar(in(U32))) \
    M(48, GetInputColourspaceSettings, readScalar(out(U32))) \
    M(49, SetInputColourspaceSettings, writeScalar(in(U32))) \
    M(50, GetOutputColourspaceSettings, readScalar(out(U32))) \
    M(51, SetOutputColourspaceSettings, writeScalar(in(U32))) \
    /* Audio gains */ \
    M(52, GetAnalogAudioInputGain, readScalar(out(U32, U32, U32, U32))) \
    M(53, GetAnalogAudioOutputGain, readScalar(out(U32, U32, U32, U32))) \
    M(54, GetAESAudioInputGain, readScalar(out(U32))) \
    M(55, GetAESAudioOutputGain, readScalar(out(U32))) \
    M(56, SetAnalogAudioInputGain, writeScalar(in(U32, U32, U32, U32))) \
    M(57, SetAnalogAudioOutputGain, writeScalar(in(U32, U32, U32, U32))) \
    M(58, SetAESAudioInputGain, writeScalar(in(U32))) \
    M(59, SetAESAudioOutputGain, writeScalar(in(U32))) \
    M(60, GetRCAAudioOutputGain, readScalar(out(U32))) \
    M(61, SetRCAAudioOutputGain, writeScalar(in(U32))) \
    /* Analog video gains */ \
    M(62, GetAnalogVideoInputAGCenabled, readScalar(out(U32))) \
    M(63, SetAnalogVideoInputAGCenabled, writeScalar(in(kBool))) \
    M(64, GetAnalogComponentInGain, readScalar(out(U32))) \
    M(65, SetAnalogComponentInGain, writeScalar(in(U32))) \
    M(66, GetAnalogCompositeInGain, readScalar(out(U32))) \
    M(67, SetAnalogCompositeInGain, writeScalar(in(U32))) \
    M(68, GetAnalogSVideoInGain, readScalar(out(U32))) \
    M(69, SetAnalogSVideoInGain, writeScalar(in(U32))) \
    M(70, GetAnalogComponentOutGain, readScalar(out(U32))) \
    M(71, SetAnalogComponentOutGain, writeScalar(in(U32))) \
    M(72, GetAnalogCompositeOutGain, readScalar(out(U32))) \
    M(73, SetAnalogCompositeOutGain, writeScalar(in(U32))) \
    /* DVI scaling, position and frame rate; detected formats */ \
    M(74, GetDVIScaleSettings, readScalar(out(U32))) \
    M(75, SetDVIScaleSettings, writeScalar(in(U32))) \
    M(76, GetDVIOutputPosition, readScalar(out(U32))) \
    M(77, SetDVIOutputPosition, writeScalar(in(U32))) \
    M(78, GetDVIForceFrameRateValue, readScalar(out(U32))) \
    M(79, SetDVIForceFrameRateValue, writeScalar(in(U32))) \
    M(80, GetDetectedSDIFormat, readScalar(out(U32))) \
    M(81, GetDetectedAnalogFormat, readScalar(out(U32)))
// clang-format on

// The box driver's methods by name; the value is the selector.
enum class BoxSelector : uint32_t {
#define QMH_BOX_SELECTOR(selector, name, row) name = selector,
    QMH_BOX_METHODS(QMH_BOX_SELECTOR)
#undef QMH_BOX_SELECTOR
};

constexpr uint32_t selectorValue(BoxSelector selector) {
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
    m.selector = selectorValue(selector);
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
    return kBoxMethods[selectorValue(selector)];
}

// The row with this name, or null.
constexpr const CardMethodInfo* findBoxMethod(std::string_view name) {
    return card_method_rows::findRow(kBoxMethods, name);
}
