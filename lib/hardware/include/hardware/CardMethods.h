// The card driver's user-client methods 0 to 195: one row per selector with its name, call
// shape, scalar counts, structure sizes and whether its structures carry caller addresses.
// The driver access library, the virtual card and the XPC service all check calls against it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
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
constexpr StructSize FixedStruct(uint32_t size) {
    return {size, size, 1};
}
constexpr StructSize VariableStruct(uint32_t min, uint32_t max, uint32_t unit = 1) {
    return {min, max, unit};
}
// Bound of the variable structures whose callers state none: the most the user-client
// interface carries inline.
inline constexpr uint32_t kMaxInlineStructSize = 4096;
// Most scalars one call carries in either direction.
inline constexpr uint32_t kMaxScalarCount = 16;

struct CardMethodInfo {
    uint32_t selector;
    std::string_view name;
    CallShape shape;
    uint8_t scalarInputs;
    uint8_t scalarOutputs;
    StructSize structInput;
    StructSize structOutput;
    bool inputCarriesAddresses;   // the input structure holds addresses of caller memory
    bool outputCarriesAddresses;  // the output structure hands back such addresses
    bool namedByDriver;           // false: the driver's own method list has no name; ours stands in
    bool described;               // false: no client makes the call, its arguments are unknown

    constexpr bool carriesAddresses() const {
        return inputCarriesAddresses || outputCarriesAddresses;
    }
    // True when a call with these counts and sizes is one this method takes. Calls of a
    // method whose arguments are unknown are never accepted.
    constexpr bool accepts(uint32_t scalarsIn, uint32_t scalarsOut, uint64_t structInSize,
                           uint64_t structOutSize) const {
        return described && scalarsIn == scalarInputs && scalarsOut == scalarOutputs &&
               structInput.allows(structInSize) && structOutput.allows(structOutSize);
    }
};

inline constexpr uint32_t kCardMethodCount = 196;

namespace card_method_rows {
constexpr CardMethodInfo Row(uint32_t s, std::string_view n, CallShape shape, uint8_t in,
                             uint8_t out, StructSize sIn, StructSize sOut) {
    return {s, n, shape, in, out, sIn, sOut, false, false, true, true};
}
constexpr CardMethodInfo Call(uint32_t s, std::string_view n) {
    return Row(s, n, CallShape::call, 0, 0, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo ReadScalar(uint32_t s, std::string_view n, uint8_t out) {
    return Row(s, n, CallShape::readScalar, 0, out, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo WriteScalar(uint32_t s, std::string_view n, uint8_t in) {
    return Row(s, n, CallShape::writeScalar, in, 0, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo WriteScalarReadScalar(uint32_t s, std::string_view n, uint8_t in,
                                               uint8_t out) {
    return Row(s, n, CallShape::writeScalarReadScalar, in, out, kNoStruct, kNoStruct);
}
constexpr CardMethodInfo ReadStruct(uint32_t s, std::string_view n, StructSize out) {
    return Row(s, n, CallShape::readStruct, 0, 0, kNoStruct, out);
}
constexpr CardMethodInfo WriteStruct(uint32_t s, std::string_view n, StructSize in) {
    return Row(s, n, CallShape::writeStruct, 0, 0, in, kNoStruct);
}
constexpr CardMethodInfo WriteStructReadStruct(uint32_t s, std::string_view n, StructSize in,
                                               StructSize out) {
    return Row(s, n, CallShape::writeStructReadStruct, 0, 0, in, out);
}
constexpr CardMethodInfo WriteScalarWriteStruct(uint32_t s, std::string_view n, uint8_t in,
                                                StructSize sIn) {
    return Row(s, n, CallShape::writeScalarWriteStruct, in, 0, sIn, kNoStruct);
}
// A method the driver has but no client calls: a plain call stands in for its unknown shape.
constexpr CardMethodInfo Undescribed(uint32_t s, std::string_view n) {
    CardMethodInfo m = Call(s, n);
    m.described = false;
    return m;
}
constexpr CardMethodInfo AddressesIn(CardMethodInfo m) {
    m.inputCarriesAddresses = true;
    return m;
}
constexpr CardMethodInfo AddressesOut(CardMethodInfo m) {
    m.outputCarriesAddresses = true;
    return m;
}
constexpr CardMethodInfo Unnamed(CardMethodInfo m) {
    m.namedByDriver = false;
    return m;
}

inline constexpr StructSize kFrameRec = FixedStruct(sizeof(QuillmarshOutputFrameParamRec));
inline constexpr StructSize kReplyWord = FixedStruct(kDriverReplyWordSize);
inline constexpr StructSize kLut1D = FixedStruct(sizeof(LookupTable1DRec));
inline constexpr StructSize kLut3D = FixedStruct(sizeof(LookupTable3DRec));
inline constexpr StructSize kLutState = FixedStruct(sizeof(LookupTableStateRec));
inline constexpr StructSize kSerialData = VariableStruct(1, kSerialMaxTransfer);

// clang-format off
inline constexpr std::array<CardMethodInfo, kCardMethodCount> kRows = {{
    // Device information and events
    ReadScalar(0, "GetDeviceInfo", 2),
    ReadScalar(1, "GetNumSupportedAudioChannels", 1),
    ReadScalar(2, "GetSubDeviceInfo", 3),
    ReadStruct(3, "GetDeviceHardwareDescription", FixedStruct(sizeof(HardwareDescriptionRec))),
    ReadStruct(4, "GetDeviceSerialPortDescription", FixedStruct(kSerialPortDescriptionSize)),
    ReadScalar(5, "IsHardwareUsable", 1),
    WriteScalar(6, "ReinitialiseHardware", 1),
    ReadScalar(7, "GetDevicePersistentIdentifier", 1),
    ReadScalar(8, "GetFirmwareVersion", 2),
    ReadScalar(9, "GetDeviceBusyState", 1),
    WriteScalarReadScalar(10, "WaitForNotificationEvents", 1, 1),
    WriteScalar(11, "AbortWaitForNotificationEvents", 1),
    // Video output, draw-now and scheduled playback
    WriteScalar(12, "VideoOutputOn", 2),
    Call(13, "VideoOutputOff"),
    AddressesIn(WriteStructReadStruct(14, "ScheduleFrame", kFrameRec, kReplyWord)),
    ReadScalar(15, "GetDrawFrameNowSyncFrameCount", 1),
    WriteScalarReadScalar(16, "GetDrawFrameNowSyncFrame", 2, 3),
    WriteScalar(17, "CompleteDrawFrameNowSyncFrame", 1),
    AddressesIn(WriteStruct(18, "DrawFrameNow", kFrameRec)),
    WriteStruct(19, "StartScheduledPlayback", FixedStruct(sizeof(ScheduledPlaybackStartRec))),
    WriteStruct(20, "StartScheduledPlaybackAtFieldInterrupt",
                FixedStruct(sizeof(ScheduledPlaybackStartRec))),
    WriteScalarReadScalar(21, "StopScheduledPlayback", 2, 2),
    ReadStruct(22, "GetCompletedPlaybackFrames",
               VariableStruct(0, kMaxInlineStructSize, sizeof(CompletedPlaybackEntry))),
    ReadScalar(23, "IsScheduledPlaybackRunning", 1),
    ReadScalar(24, "GetCurrentScheduledFrameTime", 4),
    WriteScalar(25, "SetVideoOutputHostApplicationTag", 1),
    ReadScalar(26, "GetVideoOutputHostApplicationTag", 1),
    WriteScalar(27, "SetVideoOutputPreviewEvent", 1),
    Call(28, "WaitForVideoOutputPreviewEvent"),
    ReadScalar(29, "GetCurrentScheduledFrameID", 1),
    ReadScalar(30, "GetDefaultVideoOutputMode", 1),
    WriteScalar(31, "SetDefaultVideoOutputMode", 1),
    // Video input
    WriteScalar(32, "VideoInputOn", 1),
    Call(33, "VideoInputOff"),
    ReadScalar(34, "GetVideoInputDisplayMode", 1),
    WriteScalar(35, "SetVideoInputDisplayMode", 3),
    WriteScalarReadScalar(36, "GetVideoInputFrameBufferSizeForMode", 3, 1),
    AddressesIn(WriteStruct(37, "ProvideFrameForVideoInput",
                            FixedStruct(sizeof(ProvideInputFrameParamRec)))),
    WriteStruct(38, "ReleasePartialPulldownInputFrame", FixedStruct(kReleaseTokenSize)),
    AddressesOut(ReadStruct(39, "GetCompletedInputFrame",
                            FixedStruct(sizeof(CompletedInputFrameRec)))),
    ReadStruct(40, "GetFlushedInputFrames", VariableStruct(0, kMaxInlineStructSize)),
    Call(41, "RecycleCompletedVideoInputFrames"),
    Call(42, "ResetVideoInput"),
    Call(43, "InsertVideoInputSyncMarker"),
    WriteStruct(44, "VideoInputSetAudioInputResyncToken",
                VariableStruct(0, kMaxInlineStructSize, sizeof(uint32_t))),
    ReadScalar(45, "VideoInputGetCurrentInterruptTimestamp", 4),
    Unnamed(WriteScalarReadScalar(46, "DoesSupportVideoInputMode", 2, 1)),
    Call(47, "FreePersistentDMATransactionsInTask"),
    // Audio
    WriteStruct(48, "AudioOutputStart", FixedStruct(sizeof(AudioOutputStartParamRec))),
    Call(49, "AudioOutputStop"),
    AddressesIn(WriteStructReadStruct(50, "AudioOutputWriteSamples",
                                      FixedStruct(sizeof(AudioOutputWriteParamRec)),
                                      kReplyWord)),
    ReadScalar(51, "AudioOutputGetBufferedSampleCount", 1),
    WriteScalarReadScalar(52, "AudioOutputGetAudioStreamTime", 1, 2),
    Undescribed(53, "AudioOutputGetAvailableSampleSpace"),
    Call(54, "AudioOutputWaitForInterrupt"),
    WriteScalar(55, "AudioInputStart", 3),
    Call(56, "AudioInputStop"),
    AddressesIn(WriteStructReadStruct(57, "AudioInputReadSamples",
                                      FixedStruct(sizeof(AudioInputReadParamRec)),
                                      FixedStruct(sizeof(AudioInputReadReplyRec)))),
    ReadScalar(58, "AudioInputGetBufferedSampleCount", 1),
    Call(59, "AudioInputFlushBufferedSamples"),
    Undescribed(60, "AudioInputGetLevelMeter"),
    Undescribed(61, "AudioInputSelectStereoChannelPair"),
    // Video and signal settings
    WriteScalar(62, "SetAudioInputSource", 1),
    ReadScalar(63, "GetAudioInputSource", 1),
    WriteScalar(64, "SetAnalogueVideoOutputFormat", 1),
    WriteScalarReadScalar(65, "GetAnalogueVideoOutputFormat", 1, 1),
    WriteScalar(66, "SetAnalogueVideoOutputFlags", 1),
    ReadScalar(67, "GetAnalogueVideoOutputFlags", 1),
    WriteScalar(68, "SetCompositeAnalogueOutputGainDelta", 2),
    ReadScalar(69, "GetCompositeAnalogueOutputGainDelta", 2),
    WriteScalar(70, "SetSVideoAnalogueOutputGainDelta", 2),
    ReadScalar(71, "GetSVideoAnalogueOutputGainDelta", 2),
    WriteScalar(72, "SetComponentAnalogueOutputGainDelta", 3),
    ReadScalar(73, "GetComponentAnalogueOutputGainDelta", 3),
    WriteScalar(74, "SetVideoInputFormat", 1),
    ReadScalar(75, "GetVideoInputFormat", 1),
    WriteScalar(76, "SetAnalogueVideoInputFlags", 1),
    ReadScalar(77, "GetAnalogueVideoInputFlags", 1),
    WriteScalar(78, "SetCompositeAnalogueInputGainDelta", 2),
    ReadScalar(79, "GetCompositeAnalogueInputGainDelta", 2),
    WriteScalar(80, "SetSVideoAnalogueInputGainDelta", 2),
    ReadScalar(81, "GetSVideoAnalogueInputGainDelta", 2),
    WriteScalar(82, "SetComponentAnalogueInputGainDelta", 3),
    ReadScalar(83, "GetComponentAnalogueInputGainDelta", 3),
    WriteScalar(84, "EnableAnalogVideoInputAntialiasFilter", 1),
    ReadScalar(85, "IsAnalogVideoInputAntialiasFilterEnabled", 1),
    WriteScalar(86, "Set444And3GBpsOutput", 2),
    ReadScalar(87, "Get444And3GBpsOutput", 2),
    WriteScalar(88, "SetHDTVPulldownOnOutput", 1),
    ReadScalar(89, "GetHDTVPulldownOnOutput", 1),
    WriteScalar(90, "SetBlackVideoOutputDuringCapture", 1),
    ReadScalar(91, "GetBlackVideoOutputDuringCapture", 1),
    WriteScalar(92, "SetAFrameInputReference", 1),
    ReadScalar(93, "GetAFrameInputReference", 1),
    WriteScalar(94, "SetGenlockTimingOffset", 1),
    ReadScalar(95, "GetGenlockTimingOffset", 1),
    WriteScalar(96, "SetClockTimingAdjustment", 1),
    ReadScalar(97, "GetClockTimingAdjustment", 1),
    WriteScalar(98, "SetLowSpeedFanOperation", 1),
    ReadScalar(99, "GetLowSpeedFanOperation", 1),
    ReadScalar(100, "GetInputReferenceStatus", 1),
    WriteScalar(101, "SetCaptureVANCLines", 3),
    ReadScalar(102, "GetCaptureVANCLines", 3),
    WriteScalar(103, "SetVideoOutputDownconversionMode", 1),
    ReadScalar(104, "GetVideoOutputDownconversionMode", 1),
    WriteScalar(105, "SetVideoOutputDownconversionOnAnalogOutput", 1),
    ReadScalar(106, "GetVideoOutputDownconversionOnAnalogOutput", 1),
    WriteScalar(107, "SetVideoOutputConversionOnHDMI", 1),
    ReadScalar(108, "GetVideoOutputConversionOnHDMI", 1),
    WriteScalar(109, "SetVideoInputDownconversionMode", 1),
    ReadScalar(110, "GetVideoInputDownconversionMode", 1),
    AddressesIn(WriteScalarWriteStruct(111, "Write1DVideoInputLookupTable", 1, kLut1D)),
    AddressesIn(WriteStructReadStruct(112, "Read1DVideoInputLookupTable", kLut1D, kLutState)),
    AddressesIn(WriteScalarWriteStruct(113, "Write1DVideoOutputLookupTable", 1, kLut1D)),
    AddressesIn(WriteStructReadStruct(114, "Read1DVideoOutputLookupTable", kLut1D, kLutState)),
    AddressesIn(WriteScalarWriteStruct(115, "Write3DVideoOutputLookupTable", 1, kLut3D)),
    AddressesIn(WriteStructReadStruct(116, "Read3DVideoOutputLookupTable", kLut3D, kLutState)),
    WriteScalar(117, "SetSingleFieldOutputForSynchronousFrames", 1),
    ReadScalar(118, "GetSingleFieldOutputForSynchronousFrames", 1),
    WriteScalar(119, "SetTriSyncOutputEnabled", 1),
    ReadScalar(120, "GetForceProgressiveVideo", 2),
    WriteScalar(121, "SetForceProgressiveVideo", 2),
    WriteScalar(122, "SetSwitchedAudioOutputFormat", 1),
    WriteScalarReadScalar(123, "GetSwitchedAudioOutputFormat", 1, 1),
    // Audio levels
    WriteScalar(124, "SetAnalogAudioConsumerLevels", 1),
    ReadScalar(125, "GetAnalogAudioConsumerLevels", 1),
    WriteScalar(126, "SetAnalogAudioInputScale", 4),
    ReadScalar(127, "GetAnalogAudioInputScale", 4),
    WriteScalar(128, "SetAnalogAudioOutputScale", 4),
    ReadScalar(129, "GetAnalogAudioOutputScale", 4),
    WriteScalar(130, "SetDigitalAudioInputScale", 1),
    ReadScalar(131, "GetDigitalAudioInputScale", 1),
    WriteScalar(132, "SetDigitalAudioOutputScale", 1),
    ReadScalar(133, "GetDigitalAudioOutputScale", 1),
    ReadScalar(134, "Get3dPackingFormat", 1),
    WriteScalar(135, "Set3dPackingFormat", 1),
    // Bypass, serial port, registers and identification memory
    ReadScalar(136, "GetBypassState", 1),
    WriteScalar(137, "SetBypassState", 1),
    WriteScalar(138, "SerialOpen", 1),
    Call(139, "SerialClose"),
    ReadStruct(140, "SerialRead", kSerialData),
    WriteStructReadStruct(141, "SerialWrite", kSerialData, kReplyWord),
    WriteStructReadStruct(142, "SerialReadWithInterrupt",
                          FixedStruct(sizeof(SerialReadRequestRec)),
                          FixedStruct(sizeof(SerialInterruptDataRec))),
    WriteStructReadStruct(143, "SerialWriteWithInterrupt",
                          FixedStruct(sizeof(SerialInterruptDataRec)), kReplyWord),
    ReadScalar(144, "SerialGetInterruptCount", 1),
    WriteScalar(145, "SerialSetRxTxSwapState", 1),
    ReadScalar(146, "SerialGetRxTxSwapState", 1),
    WriteScalarReadScalar(147, "ReadConfigurationRegister", 2, 1),
    WriteScalar(148, "WriteConfigurationRegister", 3),
    WriteScalarReadScalar(149, "ReadFPGARegister", 1, 1),
    WriteScalar(150, "WriteFPGARegister", 2),
    Undescribed(151, "DownloadFirmware"),
    Call(152, "VerifyEEPROMisProgrammed"),
    WriteStruct(153, "ProgramEEPROM", FixedStruct(sizeof(EEPROMProgrammingRec))),
    ReadScalar(154, "GetDeviceIdentificationEEPROMProgrammingStatus", 3),
    WriteScalarReadScalar(155, "ReadBridgeConfigurationSpaceByte", 1, 1),
    Undescribed(156, "WriteBridgeConfigurationSpaceByte"),
    // Keying, blending and multicamera mix
    WriteScalar(157, "SetAlphaBlendModeOn", 1),
    Call(158, "SetAlphaBlendModeOff"),
    WriteScalar(159, "SetGlobalAlphaLevel", 1),
    WriteScalar(160, "PerformBlendRampUp", 1),
    WriteScalar(161, "PerformBlendRampDown", 1),
    WriteScalar(162, "SetAutoBlendSettings", 4),
    WriteScalar(163, "SetMulticameraMixParameters", 4),
    ReadScalar(164, "StopMulticameraAutoTransition", 1),
    // DVI output, idle output and frame buffer
    Call(165, "DownloadDVIOutputGammaTablesToEEPROM"),
    ReadScalar(166, "GetDVIOutputGammaTablesEEPROMDownloadStatus", 1),
    ReadScalar(167, "GetDVIOutputBlueOnly", 1),
    WriteScalar(168, "SetDVIOutputBlueOnly", 1),
    ReadScalar(169, "GetDVIOutputInterlaceSimulation", 1),
    WriteScalar(170, "SetDVIOutputInterlaceSimulation", 1),
    ReadScalar(171, "GetDVIOutputForceEDIDOverride", 2),
    WriteScalar(172, "SetDVIOutputForceEDIDOverride", 2),
    ReadScalar(173, "GetDVIOutputScaleIllegalYUV", 1),
    WriteScalar(174, "SetDVIOutputScaleIllegalYUV", 1),
    ReadScalar(175, "GetDVIOutputSDScaling", 1),
    WriteScalar(176, "SetDVIOutputSDScaling", 1),
    ReadScalar(177, "GetDVIOutputScaleToFitScreen", 1),
    WriteScalar(178, "SetDVIOutputScaleToFitScreen", 1),
    ReadScalar(179, "GetPellorinIdleVideoOutputOperation", 1),
    WriteScalar(180, "SetPellorinIdleVideoOutputOperation", 1),
    ReadScalar(181, "IsPellorinFrameBufferAttached", 1),
    // Audio device ids and meter
    ReadStruct(182, "GetAudioInputDeviceUniqueID", VariableStruct(0, kMaxInlineStructSize)),
    ReadStruct(183, "GetAudioOutputDeviceUniqueID", VariableStruct(0, kMaxInlineStructSize)),
    WriteScalar(184, "SetAudioMeterMode", 1),
    WriteScalar(185, "SetAudioMeterBrightness", 1),
    // OEM memory, USB, switchers, API notifications and driver attributes
    WriteStruct(186, "WriteOEMPromSegment", FixedStruct(sizeof(OEMPromSegmentRec))),
    WriteStructReadStruct(187, "ReadOEMPromSegment", FixedStruct(sizeof(OEMPromSegmentRec)),
                          FixedStruct(sizeof(OEMPromSegmentRec))),
    Call(188, "ForceDeviceToUSB2"),
    ReadScalar(189, "GetDeviceUSBConnectionProperties", 1),
    Undescribed(190, "ReadOrvoSwitchersRegister"),
    Undescribed(191, "WriteOrvoSwitchersRegister"),
    ReadStruct(192, "GetAPINotification", FixedStruct(sizeof(APINotificationRec))),
    WriteStruct(193, "PostAPINotification", FixedStruct(sizeof(APINotificationRec))),
    Unnamed(WriteScalar(194, "SetDriverAttribute", 2)),
    Unnamed(WriteScalarReadScalar(195, "GetDriverAttribute", 1, 1)),
}};
// clang-format on

constexpr bool RowsInSelectorOrder() {
    for (uint32_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].selector != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInSelectorOrder(), "row i must describe selector i");
}  // namespace card_method_rows

inline constexpr const std::array<CardMethodInfo, kCardMethodCount>& kCardMethods =
    card_method_rows::kRows;

constexpr bool IsCardMethod(uint64_t selector) {
    return selector < kCardMethodCount;
}

// The row of a selector; a selector of 196 or more does not compile in a constant expression
// and aborts at run time.
constexpr const CardMethodInfo& CardMethod(uint64_t selector) {
    if (!IsCardMethod(selector)) {
        std::abort();
    }
    return kCardMethods[selector];
}

// The row with this name, or null.
constexpr const CardMethodInfo* FindCardMethod(std::string_view name) {
    for (const CardMethodInfo& m : kCardMethods) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}
