// The card driver's user-client methods: one list names each method once, with its selector,
// call shape, the type of each scalar, its structure sizes, the reserved bytes of its input
// record and whether its structures carry caller addresses. The selector enumeration and the
// method table both follow from it; the driver access library, the virtual card and the XPC
// service all check calls against the table.
#pragma once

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
constexpr StructInput Record() {
    return {fixedStruct(sizeof(T)), RecordReserved<T>::ranges};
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
    M(0, GetDeviceInfo, ReadScalar(Out(U32, U32))) \
    M(1, GetNumSupportedAudioChannels, ReadScalar(Out(U32))) \
    M(2, GetSubDeviceInfo, ReadScalar(Out(U32, U32, U32))) \
    M(3, GetDeviceHardwareDescription, ReadStruct(fixedStruct(sizeof(HardwareDescriptionRec)))) \
    M(4, GetDeviceSerialPortDescription, ReadStruct(fixedStruct(kSerialPortDescriptionSize))) \
    M(5, IsHardwareUsable, ReadScalar(Out(U32))) \
    M(6, ReinitialiseHardware, WriteScalar(In(kBool))) \
    M(7, GetDevicePersistentIdentifier, ReadScalar(Out(U32))) \
    M(8, GetFirmwareVersion, ReadScalar(Out(U32, U32))) \
    M(9, GetDeviceBusyState, ReadScalar(Out(U32))) \
    M(10, WaitForNotificationEvents, WaitsForEvent(WriteScalarReadScalar(In(U32), Out(U32)))) \
    M(11, AbortWaitForNotificationEvents, WriteScalar(In(U32))) \
    /* Video output, draw-now and scheduled playback */ \
    M(12, VideoOutputOn, WriteScalar(In(U32, U32))) \
    M(13, VideoOutputOff, Call()) \
    M(14, ScheduleFrame, addressesIn(WriteStructReadStruct(Record<QuillmarshOutputFrameParamRec>(), kReplyWord))) \
    M(15, GetDrawFrameNowSyncFrameCount, ReadScalar(Out(U32))) \
    M(16, GetDrawFrameNowSyncFrame, WriteScalarReadScalar(In(U32, U32), Out(U32, U32, U32))) \
    M(17, CompleteDrawFrameNowSyncFrame, WriteScalar(In(U32))) \
    M(18, DrawFrameNow, addressesIn(WriteStruct(Record<QuillmarshOutputFrameParamRec>()))) \
    M(19, StartScheduledPlayback, WriteStruct(Record<ScheduledPlaybackStartRec>())) \
    M(20, StartScheduledPlaybackAtFieldInterrupt, WriteStruct(Record<ScheduledPlaybackStartRec>())) \
    M(21, StopScheduledPlayback, WriteScalarReadScalar(In(S32, U32), Out(U64, U64))) \
    M(22, GetCompletedPlaybackFrames, ReadStruct(variableStruct(0, kMaxInlineStructSize, sizeof(CompletedPlaybackEntry)))) \
    M(23, IsScheduledPlaybackRunning, ReadScalar(Out(kBool))) \
    M(24, GetCurrentScheduledFrameTime, ReadScalar(Out(U64, U64, U32, U32))) \
    M(25, SetVideoOutputHostApplicationTag, WriteScalar(In(U32))) \
    M(26, GetVideoOutputHostApplicationTag, ReadScalar(Out(U32))) \
    M(27, SetVideoOutputPreviewEvent, WriteScalar(In(U64))) \
    M(28, WaitForVideoOutputPreviewEvent, WaitsForEvent(Call())) \
    M(29, GetCurrentScheduledFrameID, ReadScalar(Out(U32))) \
    M(30, GetDefaultVideoOutputMode, ReadScalar(Out(U32))) \
    M(31, SetDefaultVideoOutputMode, WriteScalar(In(U32))) \
    /* Video input */ \
    M(32, VideoInputOn, WriteScalar(In(U32))) \
    M(33, VideoInputOff, Call()) \
    M(34, GetVideoInputDisplayMode, ReadScalar(Out(U32))) \
    M(35, SetVideoInputDisplayMode, WriteScalar(In(U32, U32, U32))) \
    M(36, GetVideoInputFrameBufferSizeForMode, WriteScalarReadScalar(In(U32, U32, U32), Out(U32))) \
    M(37, ProvideFrameForVideoInput, addressesIn(WriteStruct(fixedStruct(sizeof(ProvideInputFrameParamRec))))) \
    M(38, ReleasePartialPulldownInputFrame, WriteStruct(fixedStruct(kReleaseTokenSize))) \
    M(39, GetCompletedInputFrame, addressesOut(ReadStruct(fixedStruct(sizeof(CompletedInputFrameRec))), RecordAddresses<CompletedInputFrameRec>::ranges)) \
    M(40, GetFlushedInputFrames, ReadStruct(variableStruct(0, kMaxInlineStructSize))) \
    M(41, RecycleCompletedVideoInputFrames, Call()) \
    M(42, ResetVideoInput, Call()) \
    M(43, InsertVideoInputSyncMarker, Call()) \
    M(44, VideoInputSetAudioInputResyncToken, WriteStruct(variableStruct(0, kMaxInlineStructSize, sizeof(uint32_t)))) \
    M(45, VideoInputGetCurrentInterruptTimestamp, ReadScalar(Out(U32, U64, U64, U32))) \
    M(46, DoesSupportVideoInputMode, unnamed(WriteScalarReadScalar(In(U32, U32), Out(kBool)))) \
    M(47, FreePersistentDMATransactionsInTask, Call()) \
    /* Audio */ \
    M(48, AudioOutputStart, WriteStruct(fixedStruct(sizeof(AudioOutputStartParamRec)))) \
    M(49, AudioOutputStop, Call()) \
    M(50, AudioOutputWriteSamples, addressesIn(WriteStructReadStruct(fixedStruct(sizeof(AudioOutputWriteParamRec)), kReplyWord))) \
    M(51, AudioOutputGetBufferedSampleCount, ReadScalar(Out(U32))) \
    M(52, AudioOutputGetAudioStreamTime, WriteScalarReadScalar(In(U32), Out(U64, U64))) \
    M(53, AudioOutputGetAvailableSampleSpace, undescribed()) \
    M(54, AudioOutputWaitForInterrupt, WaitsForEvent(Call())) \
    M(55, AudioInputStart, WriteScalar(In(U32, U32, U32))) \
    M(56, AudioInputStop, Call()) \
    M(57, AudioInputReadSamples, addressesIn(WriteStructReadStruct(Record<AudioInputReadParamRec>(), fixedStruct(sizeof(AudioInputReadReplyRec))))) \
    M(58, AudioInputGetBufferedSampleCount, ReadScalar(Out(U32))) \
    M(59, AudioInputFlushBufferedSamples, Call()) \
    M(60, AudioInputGetLevelMeter, undescribed()) \
    M(61, AudioInputSelectStereoChannelPair, undescribed()) \
    /* Video and signal settings */ \
    M(62, SetAudioInputSource, WriteScalar(In(U32))) \
    M(63, GetAudioInputSource, ReadScalar(Out(U32))) \
    M(64, SetAnalogueVideoOutputFormat, WriteScalar(In(U32))) \
    M(65, GetAnalogueVideoOutputFormat, WriteScalarReadScalar(In(U32), Out(kBool))) \
    M(66, SetAnalogueVideoOutputFlags, WriteScalar(In(U32))) \
    M(67, GetAnalogueVideoOutputFlags, ReadScalar(Out(U32))) \
    M(68, SetCompositeAnalogueOutputGainDelta, WriteScalar(In(S32, S32))) \
    M(69, GetCompositeAnalogueOutputGainDelta, ReadScalar(Out(U32, U32))) \
    M(70, SetSVideoAnalogueOutputGainDelta, WriteScalar(In(S32, S32))) \
    M(71, GetSVideoAnalogueOutputGainDelta, ReadScalar(Out(U32, U32))) \
    M(72, SetComponentAnalogueOutputGainDelta, WriteScalar(In(S32, S32, S32))) \
    M(73, GetComponentAnalogueOutputGainDelta, ReadScalar(Out(U32, U32, U32))) \
    M(74, SetVideoInputFormat, WriteScalar(In(U32))) \
    M(75, GetVideoInputFormat, ReadScalar(Out(U32))) \
    M(76, SetAnalogueVideoInputFlags, WriteScalar(In(U32))) \
    M(77, GetAnalogueVideoInputFlags, ReadScalar(Out(U32))) \
    M(78, SetCompositeAnalogueInputGainDelta, WriteScalar(In(S32, S32))) \
    M(79, GetCompositeAnalogueInputGainDelta, ReadScalar(Out(U32, U32))) \
    M(80, SetSVideoAnalogueInputGainDelta, WriteScalar(In(S32, S32))) \
    M(81, GetSVideoAnalogueInputGainDelta, ReadScalar(Out(U32, U32))) \
    M(82, SetComponentAnalogueInputGainDelta, WriteScalar(In(S32, S32, S32))) \
    M(83, GetComponentAnalogueInputGainDelta, ReadScalar(Out(U32, U32, U32))) \
    M(84, EnableAnalogVideoInputAntialiasFilter, WriteScalar(In(kBool))) \
    M(85, IsAnalogVideoInputAntialiasFilterEnabled, ReadScalar(Out(kBool))) \
    M(86, Set444And3GBpsOutput, WriteScalar(In(kBool, kBool))) \
    M(87, Get444And3GBpsOutput, ReadScalar(Out(kBool, kBool))) \
    M(88, SetHDTVPulldownOnOutput, WriteScalar(In(kBool))) \
    M(89, GetHDTVPulldownOnOutput, ReadScalar(Out(kBool))) \
    M(90, SetBlackVideoOutputDuringCapture, WriteScalar(In(kBool))) \
    M(91, GetBlackVideoOutputDuringCapture, ReadScalar(Out(kBool))) \
    M(92, SetAFrameInputReference, WriteScalar(In(U32))) \
    M(93, GetAFrameInputReference, ReadScalar(Out(U32))) \
    M(94, SetGenlockTimingOffset, WriteScalar(In(U32))) \
    M(95, GetGenlockTimingOffset, ReadScalar(Out(U32))) \
    M(96, SetClockTimingAdjustment, WriteScalar(In(U32))) \
    M(97, GetClockTimingAdjustment, ReadScalar(Out(U32))) \
    M(98, SetLowSpeedFanOperation, WriteScalar(In(kBool))) \
    M(99, GetLowSpeedFanOperation, ReadScalar(Out(kBool))) \
    M(100, GetInputReferenceStatus, ReadScalar(Out(U32))) \
    M(101, SetCaptureVANCLines, WriteScalar(In(U32, U32, U32))) \
    M(102, GetCaptureVANCLines, ReadScalar(Out(U32, U32, U32))) \
    M(103, SetVideoOutputDownconversionMode, WriteScalar(In(U32))) \
    M(104, GetVideoOutputDownconversionMode, ReadScalar(Out(U32))) \
    M(105, SetVideoOutputDownconversionOnAnalogOutput, WriteScalar(In(kBool))) \
    M(106, GetVideoOutputDownconversionOnAnalogOutput, ReadScalar(Out(kBool))) \
    M(107, SetVideoOutputConversionOnHDMI, WriteScalar(In(kBool))) \
    M(108, GetVideoOutputConversionOnHDMI, ReadScalar(Out(kBool))) \
    M(109, SetVideoInputDownconversionMode, WriteScalar(In(U32))) \
    M(110, GetVideoInputDownconversionMode, ReadScalar(Out(U32))) \
    M(111, Write1DVideoInputLookupTable, addressesIn(WriteScalarWriteStruct(In(kBool), kLut1D))) \
    M(112, Read1DVideoInputLookupTable, addressesIn(WriteStructReadStruct(kLut1D, kLutState))) \
    M(113, Write1DVideoOutputLookupTable, addressesIn(WriteScalarWriteStruct(In(kBool), kLut1D))) \
    M(114, Read1DVideoOutputLookupTable, addressesIn(WriteStructReadStruct(kLut1D, kLutState))) \
    M(115, Write3DVideoOutputLookupTable, addressesIn(WriteScalarWriteStruct(In(kBool), kLut3D))) \
    M(116, Read3DVideoOutputLookupTable, addressesIn(WriteStructReadStruct(kLut3D, kLutState))) \
    M(117, SetSingleFieldOutputForSynchronousFrames, WriteScalar(In(kBool))) \
    M(118, GetSingleFieldOutputForSynchronousFrames, ReadScalar(Out(kBool))) \
    M(119, SetTriSyncOutputEnabled, WriteScalar(In(kBool))) \
    M(120, GetForceProgressiveVideo, ReadScalar(Out(kBool, kBool))) \
    M(121, SetForceProgressiveVideo, WriteScalar(In(kBool, kBool))) \
    M(122, SetSwitchedAudioOutputFormat, WriteScalar(In(U32))) \
    M(123, GetSwitchedAudioOutputFormat, WriteScalarReadScalar(In(U32), Out(kBool))) \
    /* Audio levels */ \
    M(124, SetAnalogAudioConsumerLevels, WriteScalar(In(kBool))) \
    M(125, GetAnalogAudioConsumerLevels, ReadScalar(Out(kBool))) \
    M(126, SetAnalogAudioInputScale, WriteScalar(In(S32, S32, S32, S32))) \
    M(127, GetAnalogAudioInputScale, ReadScalar(Out(S32, S32, S32, S32))) \
    M(128, SetAnalogAudioOutputScale, WriteScalar(In(S32, S32, S32, S32))) \
    M(129, GetAnalogAudioOutputScale, ReadScalar(Out(S32, S32, S32, S32))) \
    M(130, SetDigitalAudioInputScale, WriteScalar(In(U32))) \
    M(131, GetDigitalAudioInputScale, ReadScalar(Out(U32))) \
    M(132, SetDigitalAudioOutputScale, WriteScalar(In(U32))) \
    M(133, GetDigitalAudioOutputScale, ReadScalar(Out(U32))) \
    M(134, Get3dPackingFormat, ReadScalar(Out(U32))) \
    M(135, Set3dPackingFormat, WriteScalar(In(U32))) \
    /* Bypass, serial port, registers and identification memory */ \
    M(136, GetBypassState, ReadScalar(Out(U32))) \
    M(137, SetBypassState, WriteScalar(In(U32))) \
    M(138, SerialOpen, WriteScalar(In(U32))) \
    M(139, SerialClose, Call()) \
    M(140, SerialRead, ReadStruct(kSerialData)) \
    M(141, SerialWrite, WriteStructReadStruct(kSerialData, kReplyWord)) \
    M(142, SerialReadWithInterrupt, WriteStructReadStruct(fixedStruct(sizeof(SerialReadRequestRec)), fixedStruct(sizeof(SerialInterruptDataRec)))) \
    M(143, SerialWriteWithInterrupt, WriteStructReadStruct(fixedStruct(sizeof(SerialInterruptDataRec)), kReplyWord)) \
    M(144, SerialGetInterruptCount, ReadScalar(Out(U32))) \
    M(145, SerialSetRxTxSwapState, WriteScalar(In(kBool))) \
    M(146, SerialGetRxTxSwapState, ReadScalar(Out(kBool))) \
    M(147, ReadConfigurationRegister, WriteScalarReadScalar(In(U32, U32), Out(U32))) \
    M(148, WriteConfigurationRegister, WriteScalar(In(U32, U32, U32))) \
    M(149, ReadFPGARegister, WriteScalarReadScalar(In(S32), Out(U32))) \
    M(150, WriteFPGARegister, WriteScalar(In(S32, U32))) \
    M(151, DownloadFirmware, undescribed()) \
    M(152, VerifyEEPROMisProgrammed, Call()) \
    M(153, ProgramEEPROM, WriteStruct(fixedStruct(sizeof(EEPROMProgrammingRec)))) \
    M(154, GetDeviceIdentificationEEPROMProgrammingStatus, ReadScalar(Out(U32, kBool, kBool))) \
    M(155, ReadBridgeConfigurationSpaceByte, WriteScalarReadScalar(In(U32), Out(U8))) \
    M(156, WriteBridgeConfigurationSpaceByte, undescribed()) \
    /* Keying, blending and multicamera mix */ \
    M(157, SetAlphaBlendModeOn, WriteScalar(In(U32))) \
    M(158, SetAlphaBlendModeOff, Call()) \
    M(159, SetGlobalAlphaLevel, WriteScalar(In(U32))) \
    M(160, PerformBlendRampUp, WriteScalar(In(U32))) \
    M(161, PerformBlendRampDown, WriteScalar(In(U32))) \
    M(162, SetAutoBlendSettings, WriteScalar(In(U32, U32, U32, U32))) \
    M(163, SetMulticameraMixParameters, WriteScalar(In(U32, U32, U8, U32))) \
    M(164, StopMulticameraAutoTransition, ReadScalar(Out(U8))) \
    /* DVI output, idle output and frame buffer */ \
    M(165, DownloadDVIOutputGammaTablesToEEPROM, Call()) \
    M(166, GetDVIOutputGammaTablesEEPROMDownloadStatus, ReadScalar(Out(U32))) \
    M(167, GetDVIOutputBlueOnly, ReadScalar(Out(kBool))) \
    M(168, SetDVIOutputBlueOnly, WriteScalar(In(kBool))) \
    M(169, GetDVIOutputInterlaceSimulation, ReadScalar(Out(kBool))) \
    M(170, SetDVIOutputInterlaceSimulation, WriteScalar(In(kBool))) \
    M(171, GetDVIOutputForceEDIDOverride, ReadScalar(Out(kBool, U32))) \
    M(172, SetDVIOutputForceEDIDOverride, WriteScalar(In(kBool, U32))) \
    M(173, GetDVIOutputScaleIllegalYUV, ReadScalar(Out(kBool))) \
    M(174, SetDVIOutputScaleIllegalYUV, WriteScalar(In(kBool))) \
    M(175, GetDVIOutputSDScaling, ReadScalar(Out(U32))) \
    M(176, SetDVIOutputSDScaling, WriteScalar(In(U32))) \
    M(177, GetDVIOutputScaleToFitScreen, ReadScalar(Out(kBool))) \
    M(178, SetDVIOutputScaleToFitScreen, WriteScalar(In(kBool))) \
    M(179, GetPellorinIdleVideoOutputOperation, ReadScalar(Out(U32))) \
    M(180, SetPellorinIdleVideoOutputOperation, WriteScalar(In(U32))) \
    M(181, IsPellorinFrameBufferAttached, ReadScalar(Out(kBool))) \
    /* Audio device ids and meter */ \
    M(182, GetAudioInputDeviceUniqueID, ReadStruct(variableStruct(0, kMaxInlineStructSize))) \
    M(183, GetAudioOutputDeviceUniqueID, ReadStruct(variableStruct(0, kMaxInlineStructSize))) \
    M(184, SetAudioMeterMode, WriteScalar(In(U32))) \
    M(185, SetAudioMeterBrightness, WriteScalar(In(U32))) \
    /* OEM memory, USB, switchers, API notifications and driver attributes */ \
    M(186, WriteOEMPromSegment, WriteStruct(fixedStruct(sizeof(OEMPromSegmentRec)))) \
    M(187, ReadOEMPromSegment, WriteStructReadStruct(fixedStruct(sizeof(OEMPromSegmentRec)), fixedStruct(sizeof(OEMPromSegmentRec)))) \
    M(188, ForceDeviceToUSB2, Call()) \
    M(189, GetDeviceUSBConnectionProperties, ReadScalar(Out(U32))) \
    M(190, ReadOrvoSwitchersRegister, undescribed()) \
    M(191, WriteOrvoSwitchersRegister, undescribed()) \
    M(192, GetAPINotification, ReadStruct(fixedStruct(sizeof(APINotificationRec)))) \
    M(193, PostAPINotification, WriteStruct(fixedStruct(sizeof(APINotificationRec)))) \
    M(194, SetDriverAttribute, unnamed(WriteScalar(In(U32, U64)))) \
    M(195, GetDriverAttribute, unnamed(WriteScalarReadScalar(In(U32), Out(U64))))

// clang-format on

// The driver's methods by name; the value is the selector.
enum class CardSelector : uint32_t {
#define QMH_CARD_SELECTOR(selector, name, row) name = selector,
    QMH_CARD_METHODS(QMH_CARD_SELECTOR)
#undef QMH_CARD_SELECTOR
};

constexpr uint32_t SelectorValue(CardSelector selector) {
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
constexpr ScalarTypes In(T... types) {
    static_assert(sizeof...(T) <= kMaxMethodScalars);
    return {uint8_t(sizeof...(T)), {types...}};
}
constexpr ScalarTypes Out(auto... types) {
    return In(types...);
}

constexpr CardMethodInfo Row(CallShape shape, ScalarTypes in, ScalarTypes out, StructInput sIn,
                             StructSize sOut) {
    return {0,   {},           shape, in.count, out.count, sIn.size, sOut, in,
            out, sIn.reserved, false, false,    true,      true,     {},   false};
}
constexpr CardMethodInfo Call() {
    return Row(CallShape::call, {}, {}, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo ReadScalar(ScalarTypes out) {
    return Row(CallShape::readScalar, {}, out, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo WriteScalar(ScalarTypes in) {
    return Row(CallShape::writeScalar, in, {}, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo WriteScalarReadScalar(ScalarTypes in, ScalarTypes out) {
    return Row(CallShape::writeScalarReadScalar, in, out, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo ReadStruct(StructSize out) {
    return Row(CallShape::readStruct, {}, {}, kNoStruct, out);
}
constexpr CardMethodInfo WriteStruct(StructInput in) {
    return Row(CallShape::writeStruct, {}, {}, in, kNoStruct);
}
constexpr CardMethodInfo WriteStructReadStruct(StructInput in, StructSize out) {
    return Row(CallShape::writeStructReadStruct, {}, {}, in, out);
}
constexpr CardMethodInfo WriteScalarWriteStruct(ScalarTypes in, StructInput sIn) {
    return Row(CallShape::writeScalarWriteStruct, in, {}, sIn, kNoStruct);
}
// A method the driver has but no client calls: a plain call stands in for its unknown shape.
constexpr CardMethodInfo undescribed() {
    CardMethodInfo m = Call();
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
constexpr CardMethodInfo WaitsForEvent(CardMethodInfo m) {
    m.waitsForEvent = true;
    return m;
}
constexpr CardMethodInfo unnamed(CardMethodInfo m) {
    m.namedByDriver = false;
    return m;
}
constexpr CardMethodInfo Named(CardMethodInfo m, CardSelector selector, std::string_view name) {
    m.selector = SelectorValue(selector);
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
    return kCardMethods[SelectorValue(selector)];
}

// The row with this name, or null.
constexpr const CardMethodInfo* findCardMethod(std::string_view name) {
    return card_method_rows::findRow(kCardMethods, name);
}
