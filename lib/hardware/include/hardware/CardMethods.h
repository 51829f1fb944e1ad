// The card driver's user-client methods: one list names each method once, with its selector,
// call shape, the type of each scalar, its structure sizes, the reserved bytes of its input
// record and whether its structures carry caller addresses. The selector enumeration and the
// method table both follow from it; the driver access library, the virtual card and the XPC
// service all check calls against the table.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "hardware/DriverRecords.h"
#include "hardware/HardwareDescription.h"
#include "hardware/OutputFrame.h"

enum class CallShape : uint8_t {
    call,                    // nothing in, nothing out
    readScalar,              // m scalars out
    writeScalar,             // n scalars in
    writeScalarReadScalar,   // n scalars in, m out
    readStruct,              // one structure out
    writeStruct,             // one structure in
    writeStructReadStruct,   // one structure in, one out
    writeScalarWriteStruct,  // n scalars and one structure in
};

// Size of one structure of a call: fixed when min == max, otherwise any multiple of unit from
// min to max. For a structure output it is the capacity the caller gives; the driver writes at
// most that many bytes and reports how many.
struct StructSize {
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t unit = 1;

    constexpr bool fixed() const { return min == max; }
    constexpr bool allows(uint64_t size) const {
        return size >= min && size <= max && size % unit == 0;
    }
    friend constexpr bool operator==(const StructSize&, const StructSize&) = default;
};

inline constexpr StructSize kNoStruct{};
constexpr StructSize fixedStruct(uint32_t size) {
    return {size, size, 1};
}
constexpr StructSize variableStruct(uint32_t min, uint32_t max, uint32_t unit = 1) {
    return {min, max, unit};
}
// Bound of the variable structures whose callers state none: the most the user-client
// interface carries inline.
inline constexpr uint32_t kMaxInlineStructSize = 4096;
// Most scalars one call carries in either direction.
inline constexpr uint32_t kMaxScalarCount = 16;

// How one scalar travels as its 64-bit value: bool as 0 or 1, unsigned values zero-extended,
// signed ones sign-extended, or any 64-bit value.
enum class ScalarType : uint8_t { kBool, U8, U32, S32, U64 };

// Whether a 64-bit scalar is a valid value of the type.
constexpr bool scalarFits(ScalarType type, uint64_t value) {
    switch (type) {
        case ScalarType::kBool:
            return value <= 1;
        case ScalarType::U8:
            return value <= 0xFF;
        case ScalarType::U32:
            return value <= 0xFFFFFFFFu;
        case ScalarType::S32:
            return value <= 0x7FFFFFFFu || value >= 0xFFFFFFFF80000000u;
        case ScalarType::U64:
            return true;
    }
    return false;
}

// Most scalars one method of the table takes or gives.
inline constexpr uint32_t kMaxMethodScalars = 4;
struct ScalarTypes {
    uint8_t count = 0;
    std::array<ScalarType, kMaxMethodScalars> types{};
};

// A structure input: its size and the reserved byte ranges of its record.
struct StructInput {
    StructSize size;
    std::span<const ByteRange> reserved{};
    constexpr StructInput(StructSize s) : size(s) {}
    constexpr StructInput(StructSize s, std::span<const ByteRange> r) : size(s), reserved(r) {}
};

// The input structure of a record type, with the record's reserved bytes.
template <class T>
constexpr StructInput record() {
    return {fixedStruct(sizeof(T)), RecordReserved<T>::kRanges};
}

struct CardMethodInfo {
    uint32_t selector;
    std::string_view name;
    CallShape shape;
    uint8_t scalarInputs;
    uint8_t scalarOutputs;
    StructSize structInput;
    StructSize structOutput;
    ScalarTypes inputTypes;
    ScalarTypes outputTypes;
    std::span<const ByteRange> inputReserved;  // bytes of the input record that must be 0
    bool inputCarriesAddresses;   // the input structure holds addresses of caller memory
    bool outputCarriesAddresses;  // the output structure hands back such addresses
    bool namedByDriver;           // false: the driver's own method list has no name; ours stands in
    bool described;               // false: no client makes the call, its arguments are unknown
    std::span<const ByteRange> outputAddresses;  // where the output structure holds them
    bool waitsForEvent;  // may block until the card raises an event (or the wait is ended)

    // True when a call with these counts and sizes is one this method takes. Calls of a
    // method whose arguments are unknown are never accepted.
    constexpr bool accepts(uint32_t scalarsIn, uint32_t scalarsOut, uint64_t structInSize,
                           uint64_t structOutSize) const {
        return described && scalarsIn == scalarInputs && scalarsOut == scalarOutputs &&
               structInput.allows(structInSize) && structOutput.allows(structOutSize);
    }
};

// clang-format off
// M(selector, name, row): every method of the card driver, in selector order.
#define QMH_CARD_METHODS(M) \
    /* Device information and events */ \
    M(0, GetDeviceInfo, readScalar(out(U32, U32))) \
    M(1, GetNumSupportedAudioChannels, readScalar(out(U32))) \
    M(2, GetSubDeviceInfo, readScalar(out(U32, U32, U32))) \
    M(3, GetDeviceHardwareDescription, readStruct(fixedStruct(sizeof(HardwareDescriptionRec)))) \
    M(4, GetDeviceSerialPortDescription, readStruct(fixedStruct(kSerialPortDescriptionSize))) \
    M(5, IsHardwareUsable, readScalar(out(U32))) \
    M(6, ReinitialiseHardware, writeScalar(in(kBool))) \
    M(7, GetDevicePersistentIdentifier, readScalar(out(U32))) \
    M(8, GetFirmwareVersion, readScalar(out(U32, U32))) \
    M(9, GetDeviceBusyState, readScalar(out(U32))) \
    M(10, WaitForNotificationEvents, waitsForEvent(writeScalarReadScalar(in(U32), out(U32)))) \
    M(11, AbortWaitForNotificationEvents, writeScalar(in(U32))) \
    /* Video output, draw-now and scheduled playback */ \
    M(12, VideoOutputOn, writeScalar(in(U32, U32))) \
    M(13, VideoOutputOff, call()) \
    M(14, ScheduleFrame, addressesIn(writeStructReadStruct(record<QuillmarshOutputFrameParamRec>(), kReplyWord))) \
    M(15, GetDrawFrameNowSyncFrameCount, readScalar(out(U32))) \
    M(16, GetDrawFrameNowSyncFrame, writeScalarReadScalar(in(U32, U32), out(U32, U32, U32))) \
    M(17, CompleteDrawFrameNowSyncFrame, writeScalar(in(U32))) \
    M(18, DrawFrameNow, addressesIn(writeStruct(record<QuillmarshOutputFrameParamRec>()))) \
    M(19, StartScheduledPlayback, writeStruct(record<ScheduledPlaybackStartRec>())) \
    M(20, StartScheduledPlaybackAtFieldInterrupt, writeStruct(record<ScheduledPlaybackStartRec>())) \
    M(21, StopScheduledPlayback, writeScalarReadScalar(in(S32, U32), out(U64, U64))) \
    M(22, GetCompletedPlaybackFrames, readStruct(variableStruct(0, kMaxInlineStructSize, sizeof(CompletedPlaybackEntry)))) \
    M(23, IsScheduledPlaybackRunning, readScalar(out(kBool))) \
    M(24, GetCurrentScheduledFrameTime, readScalar(out(U64, U64, U32, U32))) \
    M(25, SetVideoOutputHostApplicationTag, writeScalar(in(U32))) \
    M(26, GetVideoOutputHostApplicationTag, readScalar(out(U32))) \
    M(27, SetVideoOutputPreviewEvent, writeScalar(in(U64))) \
    M(28, WaitForVideoOutputPreviewEvent, waitsForEvent(call())) \
    M(29, GetCurrentScheduledFrameID, readScalar(out(U32))) \
    M(30, GetDefaultVideoOutputMode, readScalar(out(U32))) \
    M(31, SetDefaultVideoOutputMode, writeScalar(in(U32))) \
    /* Video input */ \
    M(32, VideoInputOn, writeScalar(in(U32))) \
    M(33, VideoInputOff, call()) \
    M(34, GetVideoInputDisplayMode, readScalar(out(U32))) \
    M(35, SetVideoInputDisplayMode, writeScalar(in(U32, U32, U32))) \
    M(36, GetVideoInputFrameBufferSizeForMode, writeScalarReadScalar(in(U32, U32, U32), out(U32))) \
    M(37, ProvideFrameForVideoInput, addressesIn(writeStruct(fixedStruct(sizeof(ProvideInputFrameParamRec))))) \
    M(38, ReleasePartialPulldownInputFrame, writeStruct(fixedStruct(kReleaseTokenSize))) \
    M(39, GetCompletedInputFrame, addressesOut(readStruct(fixedStruct(sizeof(CompletedInputFrameRec))), RecordAddresses<CompletedInputFrameRec>::kRanges)) \
    M(40, GetFlushedInputFrames, readStruct(variableStruct(0, kMaxInlineStructSize))) \
    M(41, RecycleCompletedVideoInputFrames, call()) \
    M(42, ResetVideoInput, call()) \
    M(43, InsertVideoInputSyncMarker, call()) \
    M(44, VideoInputSetAudioInputResyncToken, writeStruct(variableStruct(0, kMaxInlineStructSize, sizeof(uint32_t)))) \
    M(45, VideoInputGetCurrentInterruptTimestamp, readScalar(out(U32, U64, U64, U32))) \
    M(46, DoesSupportVideoInputMode, unnamed(writeScalarReadScalar(in(U32, U32), out(kBool)))) \
    M(47, FreePersistentDMATransactionsInTask, call()) \
    /* Audio */ \
    M(48, AudioOutputStart, writeStruct(fixedStruct(sizeof(AudioOutputStartParamRec)))) \
    M(49, AudioOutputStop, call()) \
    M(50, AudioOutputWriteSamples, addressesIn(writeStructReadStruct(fixedStruct(sizeof(AudioOutputWriteParamRec)), kReplyWord))) \
    M(51, AudioOutputGetBufferedSampleCount, readScalar(out(U32))) \
    M(52, AudioOutputGetAudioStreamTime, writeScalarReadScalar(in(U32), out(U64, U64))) \
    M(53, AudioOutputGetAvailableSampleSpace, undescribed()) \
    M(54, AudioOutputWaitForInterrupt, waitsForEvent(call())) \
    M(55, AudioInputStart, writeScalar(in(U32, U32, U32))) \
    M(56, AudioInputStop, call()) \
    M(57, AudioInputReadSamples, addressesIn(writeStructReadStruct(record<AudioInputReadParamRec>(), fixedStruct(sizeof(AudioInputReadReplyRec))))) \
    M(58, AudioInputGetBufferedSampleCount, readScalar(out(U32))) \
    M(59, AudioInputFlushBufferedSamples, call()) \
    M(60, AudioInputGetLevelMeter, undescribed()) \
    M(61, AudioInputSelectStereoChannelPair, undescribed()) \
    /* Video and signal settings */ \
    M(62, SetAudioInputSource, writeScalar(in(U32))) \
    M(63, GetAudioInputSource, readScalar(out(U32))) \
    M(64, SetAnalogueVideoOutputFormat, writeScalar(in(U32))) \
    M(65, GetAnalogueVideoOutputFormat, writeScalarReadScalar(in(U32), out(kBool))) \
    M(66, SetAnalogueVideoOutputFlags, writeScalar(in(U32))) \
    M(67, GetAnalogueVideoOutputFlags, readScalar(out(U32))) \
    M(68, SetCompositeAnalogueOutputGainDelta, writeScalar(in(S32, S32))) \
    M(69, GetCompositeAnalogueOutputGainDelta, readScalar(out(U32, U32))) \
    M(70, SetSVideoAnalogueOutputGainDelta, writeScalar(in(S32, S32))) \
    M(71, GetSVideoAnalogueOutputGainDelta, readScalar(out(U32, U32))) \
    M(72, SetComponentAnalogueOutputGainDelta, writeScalar(in(S32, S32, S32))) \
    M(73, GetComponentAnalogueOutputGainDelta, readScalar(out(U32, U32, U32))) \
    M(74, SetVideoInputFormat, writeScalar(in(U32))) \
    M(75, GetVideoInputFormat, readScalar(out(U32))) \
    M(76, SetAnalogueVideoInputFlags, writeScalar(in(U32))) \
    M(77, GetAnalogueVideoInputFlags, readScalar(out(U32))) \
    M(78, SetCompositeAnalogueInputGainDelta, writeScalar(in(S32, S32))) \
    M(79, GetCompositeAnalogueInputGainDelta, readScalar(out(U32, U32))) \
    M(80, SetSVideoAnalogueInputGainDelta, writeScalar(in(S32, S32))) \
    M(81, GetSVideoAnalogueInputGainDelta, readScalar(out(U32, U32))) \
    M(82, SetComponentAnalogueInputGainDelta, writeScalar(in(S32, S32, S32))) \
    M(83, GetComponentAnalogueInputGainDelta, readScalar(out(U32, U32, U32))) \
    M(84, EnableAnalogVideoInputAntialiasFilter, writeScalar(in(kBool))) \
    M(85, IsAnalogVideoInputAntialiasFilterEnabled, readScalar(out(kBool))) \
    M(86, Set444And3GBpsOutput, writeScalar(in(kBool, kBool))) \
    M(87, Get444And3GBpsOutput, readScalar(out(kBool, kBool))) \
    M(88, SetHDTVPulldownOnOutput, writeScalar(in(kBool))) \
    M(89, GetHDTVPulldownOnOutput, readScalar(out(kBool))) \
    M(90, SetBlackVideoOutputDuringCapture, writeScalar(in(kBool))) \
    M(91, GetBlackVideoOutputDuringCapture, readScalar(out(kBool))) \
    M(92, SetAFrameInputReference, writeScalar(in(U32))) \
    M(93, GetAFrameInputReference, readScalar(out(U32))) \
    M(94, SetGenlockTimingOffset, writeScalar(in(U32))) \
    M(95, GetGenlockTimingOffset, readScalar(out(U32))) \
    M(96, SetClockTimingAdjustment, writeScalar(in(U32))) \
    M(97, GetClockTimingAdjustment, readScalar(out(U32))) \
    M(98, SetLowSpeedFanOperation, writeScalar(in(kBool))) \
    M(99, GetLowSpeedFanOperation, readScalar(out(kBool))) \
    M(100, GetInputReferenceStatus, readScalar(out(U32))) \
    M(101, SetCaptureVANCLines, writeScalar(in(U32, U32, U32))) \
    M(102, GetCaptureVANCLines, readScalar(out(U32, U32, U32))) \
    M(103, SetVideoOutputDownconversionMode, writeScalar(in(U32))) \
    M(104, GetVideoOutputDownconversionMode, readScalar(out(U32))) \
    M(105, SetVideoOutputDownconversionOnAnalogOutput, writeScalar(in(kBool))) \
    M(106, GetVideoOutputDownconversionOnAnalogOutput, readScalar(out(kBool))) \
    M(107, SetVideoOutputConversionOnHDMI, writeScalar(in(kBool))) \
    M(108, GetVideoOutputConversionOnHDMI, readScalar(out(kBool))) \
    M(109, SetVideoInputDownconversionMode, writeScalar(in(U32))) \
    M(110, GetVideoInputDownconversionMode, readScalar(out(U32))) \
    M(111, Write1DVideoInputLookupTable, addressesIn(writeScalarWriteStruct(in(kBool), kLut1D))) \
    M(112, Read1DVideoInputLookupTable, addressesIn(writeStructReadStruct(kLut1D, kLutState))) \
    M(113, Write1DVideoOutputLookupTable, addressesIn(writeScalarWriteStruct(in(kBool), kLut1D))) \
    M(114, Read1DVideoOutputLookupTable, addressesIn(writeStructReadStruct(kLut1D, kLutState))) \
    M(115, Write3DVideoOutputLookupTable, addressesIn(writeScalarWriteStruct(in(kBool), kLut3D))) \
    M(116, Read3DVideoOutputLookupTable, addressesIn(writeStructReadStruct(kLut3D, kLutState))) \
    M(117, SetSingleFieldOutputForSynchronousFrames, writeScalar(in(kBool))) \
    M(118, GetSingleFieldOutputForSynchronousFrames, readScalar(out(kBool))) \
    M(119, SetTriSyncOutputEnabled, writeScalar(in(kBool))) \
    M(120, GetForceProgressiveVideo, readScalar(out(kBool, kBool))) \
    M(121, SetForceProgressiveVideo, writeScalar(in(kBool, kBool))) \
    M(122, SetSwitchedAudioOutputFormat, writeScalar(in(U32))) \
    M(123, GetSwitchedAudioOutputFormat, writeScalarReadScalar(in(U32), out(kBool))) \
    /* Audio levels */ \
    M(124, SetAnalogAudioConsumerLevels, writeScalar(in(kBool))) \
    M(125, GetAnalogAudioConsumerLevels, readScalar(out(kBool))) \
    M(126, SetAnalogAudioInputScale, writeScalar(in(S32, S32, S32, S32))) \
    M(127, GetAnalogAudioInputScale, readScalar(out(S32, S32, S32, S32))) \
    M(128, SetAnalogAudioOutputScale, writeScalar(in(S32, S32, S32, S32))) \
    M(129, GetAnalogAudioOutputScale, readScalar(out(S32, S32, S32, S32))) \
    M(130, SetDigitalAudioInputScale, writeScalar(in(U32))) \
    M(131, GetDigitalAudioInputScale, readScalar(out(U32))) \
    M(132, SetDigitalAudioOutputScale, writeScalar(in(U32))) \
    M(133, GetDigitalAudioOutputScale, readScalar(out(U32))) \
    M(134, Get3dPackingFormat, readScalar(out(U32))) \
    M(135, Set3dPackingFormat, writeScalar(in(U32))) \
    /* Bypass, serial port, registers and identification memory */ \
    M(136, GetBypassState, readScalar(out(U32))) \
    M(137, SetBypassState, writeScalar(in(U32))) \
    M(138, SerialOpen, writeScalar(in(U32))) \
    M(139, SerialClose, call()) \
    M(140, SerialRead, readStruct(kSerialData)) \
    M(141, SerialWrite, writeStructReadStruct(kSerialData, kReplyWord)) \
    M(142, SerialReadWithInterrupt, writeStructReadStruct(fixedStruct(sizeof(SerialReadRequestRec)), fixedStruct(sizeof(SerialInterruptDataRec)))) \
    M(143, SerialWriteWithInterrupt, writeStructReadStruct(fixedStruct(sizeof(SerialInterruptDataRec)), kReplyWord)) \
    M(144, SerialGetInterruptCount, readScalar(out(U32))) \
    M(145, SerialSetRxTxSwapState, writeScalar(in(kBool))) \
    M(146, SerialGetRxTxSwapState, readScalar(out(kBool))) \
    M(147, ReadConfigurationRegister, writeScalarReadScalar(in(U32, U32), out(U32))) \
    M(148, WriteConfigurationRegister, writeScalar(in(U32, U32, U32))) \
    M(149, ReadFPGARegister, writeScalarReadScalar(in(S32), out(U32))) \
    M(150, WriteFPGARegister, writeScalar(in(S32, U32))) \
    M(151, DownloadFirmware, undescribed()) \
    M(152, VerifyEEPROMisProgrammed, call()) \
    M(153, ProgramEEPROM, writeStruct(fixedStruct(sizeof(EEPROMProgrammingRec)))) \
    M(154, GetDeviceIdentificationEEPROMProgrammingStatus, readScalar(out(U32, kBool, kBool))) \
    M(155, ReadBridgeConfigurationSpaceByte, writeScalarReadScalar(in(U32), out(U8))) \
    M(156, WriteBridgeConfigurationSpaceByte, undescribed()) \
    /* Keying, blending and multicamera mix */ \
    M(157, SetAlphaBlendModeOn, writeScalar(in(U32))) \
    M(158, SetAlphaBlendModeOff, call()) \
    M(159, SetGlobalAlphaLevel, writeScalar(in(U32))) \
    M(160, PerformBlendRampUp, writeScalar(in(U32))) \
    M(161, PerformBlendRampDown, writeScalar(in(U32))) \
    M(162, SetAutoBlendSettings, writeScalar(in(U32, U32, U32, U32))) \
    M(163, SetMulticameraMixParameters, writeScalar(in(U32, U32, U8, U32))) \
    M(164, StopMulticameraAutoTransition, readScalar(out(U8))) \
    /* DVI output, idle output and frame buffer */ \
    M(165, DownloadDVIOutputGammaTablesToEEPROM, call()) \
    M(166, GetDVIOutputGammaTablesEEPROMDownloadStatus, readScalar(out(U32))) \
    M(167, GetDVIOutputBlueOnly, readScalar(out(kBool))) \
    M(168, SetDVIOutputBlueOnly, writeScalar(in(kBool))) \
    M(169, GetDVIOutputInterlaceSimulation, readScalar(out(kBool))) \
    M(170, SetDVIOutputInterlaceSimulation, writeScalar(in(kBool))) \
    M(171, GetDVIOutputForceEDIDOverride, readScalar(out(kBool, U32))) \
    M(172, SetDVIOutputForceEDIDOverride, writeScalar(in(kBool, U32))) \
    M(173, GetDVIOutputScaleIllegalYUV, readScalar(out(kBool))) \
    M(174, SetDVIOutputScaleIllegalYUV, writeScalar(in(kBool))) \
    M(175, GetDVIOutputSDScaling, readScalar(out(U32))) \
    M(176, SetDVIOutputSDScaling, writeScalar(in(U32))) \
    M(177, GetDVIOutputScaleToFitScreen, readScalar(out(kBool))) \
    M(178, SetDVIOutputScaleToFitScreen, writeScalar(in(kBool))) \
    M(179, GetPellorinIdleVideoOutputOperation, readScalar(out(U32))) \
    M(180, SetPellorinIdleVideoOutputOperation, writeScalar(in(U32))) \
    M(181, IsPellorinFrameBufferAttached, readScalar(out(kBool))) \
    /* Audio device ids and meter */ \
    M(182, GetAudioInputDeviceUniqueID, readStruct(variableStruct(0, kMaxInlineStructSize))) \
    M(183, GetAudioOutputDeviceUniqueID, readStruct(variableStruct(0, kMaxInlineStructSize))) \
    M(184, SetAudioMeterMode, writeScalar(in(U32))) \
    M(185, SetAudioMeterBrightness, writeScalar(in(U32))) \
    /* OEM memory, USB, switchers, API notifications and driver attributes */ \
    M(186, WriteOEMPromSegment, writeStruct(fixedStruct(sizeof(OEMPromSegmentRec)))) \
    M(187, ReadOEMPromSegment, writeStructReadStruct(fixedStruct(sizeof(OEMPromSegmentRec)), fixedStruct(sizeof(OEMPromSegmentRec)))) \
    M(188, ForceDeviceToUSB2, call()) \
    M(189, GetDeviceUSBConnectionProperties, readScalar(out(U32))) \
    M(190, ReadOrvoSwitchersRegister, undescribed()) \
    M(191, WriteOrvoSwitchersRegister, undescribed()) \
    M(192, GetAPINotification, readStruct(fixedStruct(sizeof(APINotificationRec)))) \
    M(193, PostAPINotification, writeStruct(fixedStruct(sizeof(APINotificationRec)))) \
    M(194, SetDriverAttribute, unnamed(writeScalar(in(U32, U64)))) \
    M(195, GetDriverAttribute, unnamed(writeScalarReadScalar(in(U32), out(U64))))

// clang-format on

// The driver's methods by name; the value is the selector.
enum class CardSelector : uint32_t {
#define QMH_CARD_SELECTOR(selector, name, row) name = selector,
    QMH_CARD_METHODS(QMH_CARD_SELECTOR)
#undef QMH_CARD_SELECTOR
};

constexpr uint32_t selectorValue(CardSelector selector) {
    return static_cast<uint32_t>(selector);
}

inline constexpr uint32_t kCardMethodCount = 0
#define QMH_CARD_COUNT(selector, name, row) +1
    QMH_CARD_METHODS(QMH_CARD_COUNT)
#undef QMH_CARD_COUNT
    ;

namespace card_method_rows {
using enum ScalarType;

template <class... T>
constexpr ScalarTypes in(T... types) {
    static_assert(sizeof...(T) <= kMaxMethodScalars);
    return {uint8_t(sizeof...(T)), {types...}};
}
constexpr ScalarTypes out(auto... types) {
    return in(types...);
}

constexpr CardMethodInfo row(CallShape shape, ScalarTypes in, ScalarTypes out, StructInput sIn,
                             StructSize sOut) {
    return {0,   {},           shape, in.count, out.count, sIn.size, sOut, in,
            out, sIn.reserved, false, false,    true,      true,     {},   false};
}
constexpr CardMethodInfo call() {
    return row(CallShape::call, {}, {}, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo readScalar(ScalarTypes out) {
    return row(CallShape::readScalar, {}, out, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo writeScalar(ScalarTypes in) {
    return row(CallShape::writeScalar, in, {}, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo writeScalarReadScalar(ScalarTypes in, ScalarTypes out) {
    return row(CallShape::writeScalarReadScalar, in, out, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo readStruct(StructSize out) {
    return row(CallShape::readStruct, {}, {}, kNoStruct, out);
}
constexpr CardMethodInfo writeStruct(StructInput in) {
    return row(CallShape::writeStruct, {}, {}, in, kNoStruct);
}
constexpr CardMethodInfo writeStructReadStruct(StructInput in, StructSize out) {
    return row(CallShape::writeStructReadStruct, {}, {}, in, out);
}
constexpr CardMethodInfo writeScalarWriteStruct(ScalarTypes in, StructInput sIn) {
    return row(CallShape::writeScalarWriteStruct, in, {}, sIn, kNoStruct);
}
// A method the driver has but no client calls: a plain call stands in for its unknown shape.
constexpr CardMethodInfo undescribed() {
    CardMethodInfo m = call();
    m.described = false;
    return m;
}
constexpr CardMethodInfo addressesIn(CardMethodInfo m) {
    m.inputCarriesAddresses = true;
    return m;
}
constexpr CardMethodInfo addressesOut(CardMethodInfo m, std::span<const ByteRange> fields) {
    m.outputCarriesAddresses = true;
    m.outputAddresses = fields;
    return m;
}
constexpr CardMethodInfo waitsForEvent(CardMethodInfo m) {
    m.waitsForEvent = true;
    return m;
}
constexpr CardMethodInfo unnamed(CardMethodInfo m) {
    m.namedByDriver = false;
    return m;
}
constexpr CardMethodInfo Named(CardMethodInfo m, CardSelector selector, std::string_view name) {
    m.selector = selectorValue(selector);
    m.name = name;
    return m;
}

// What every table of methods holds to: row i describes selector i, and each row's scalar types
// agree with its counts.
template <size_t N>
constexpr bool rowsInSelectorOrder(const std::array<CardMethodInfo, N>& rows) {
    for (uint32_t i = 0; i < rows.size(); ++i) {
        if (rows[i].selector != i) {
            return false;
        }
    }
    return true;
}

template <size_t N>
constexpr bool scalarTypesMatchCounts(const std::array<CardMethodInfo, N>& rows) {
    for (const CardMethodInfo& m : rows) {
        if (m.inputTypes.count != m.scalarInputs || m.outputTypes.count != m.scalarOutputs) {
            return false;
        }
    }
    return true;
}

// The row of a table with this name, or null.
template <size_t N>
constexpr const CardMethodInfo* findRow(const std::array<CardMethodInfo, N>& rows,
                                        std::string_view name) {
    for (const CardMethodInfo& m : rows) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

inline constexpr StructSize kReplyWord = fixedStruct(kDriverReplyWordSize);
inline constexpr StructSize kLut1D = fixedStruct(sizeof(LookupTable1DRec));
inline constexpr StructSize kLut3D = fixedStruct(sizeof(LookupTable3DRec));
inline constexpr StructSize kLutState = fixedStruct(sizeof(LookupTableStateRec));
inline constexpr StructSize kSerialData = variableStruct(1, kSerialMaxTransfer);

inline constexpr std::array<CardMethodInfo, kCardMethodCount> kRows = {{
#define QMH_CARD_ROW(selector, name, row) Named(row, CardSelector::name, #name),
    QMH_CARD_METHODS(QMH_CARD_ROW)
#undef QMH_CARD_ROW
}};

static_assert(rowsInSelectorOrder(kRows), "row i must describe selector i");
static_assert(scalarTypesMatchCounts(kRows));
}  // namespace card_method_rows

inline constexpr const std::array<CardMethodInfo, kCardMethodCount>& kCardMethods =
    card_method_rows::kRows;

constexpr bool isCardMethod(uint64_t selector) {
    return selector < kCardMethodCount;
}

// The row of a selector; a selector of kCardMethodCount or more does not compile in a constant
// expression and aborts at run time.
constexpr const CardMethodInfo& cardMethod(uint64_t selector) {
    if (!isCardMethod(selector)) {
        std::abort();
    }
    return kCardMethods[selector];
}

constexpr const CardMethodInfo& cardMethod(CardSelector selector) {
    return kCardMethods[selectorValue(selector)];
}

// The row with this name, or null.
constexpr const CardMethodInfo* findCardMethod(std::string_view name) {
    return card_method_rows::findRow(kCardMethods, name);
}
// NOLINTEND(readability-identifier-naming)
