// Every driver function of the keying, device information, signal settings, video input, audio
// and maintenance families against the driver contract, through a recording proxy: what each
// sends, what it stores on success, what a driver failure leaves, and what it refuses unsent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CallCaseTable.h"
#include "hardware/Audio.h"
#include "hardware/DeviceInfo.h"
#include "hardware/Keying.h"
#include "hardware/Maintenance.h"
#include "hardware/SignalSettings.h"
#include "hardware/VideoInput.h"

using S = CardSelector;

namespace {

// Every output any function writes, filled with a pattern before each run so a write shows.
struct Outputs {
    // Several slots of each type let one call write more than one output of that type. A check can
    // then tell which pointer received which value, as GetSubDeviceInfo does with u[0] and u[2]
    // around a null second output.
    uint32_t u[4];
    int32_t s[4];
    uint64_t x[4];
    double d[4];
    bool b[2];
    uint8_t byte[2];
    const char* name;
    void* ptr[2];
    // In-out length. The rows that use it store the buffer's capacity here before the call and
    // expect the delivered count afterwards, so they also need an inputs step that describes the
    // earlier store.
    uint32_t len;
    // Has to be at least as large as the longest transfer aimed at it, which is the 65-byte serial
    // port description. The spare room past a shorter transfer keeps the fill pattern, so a write
    // beyond the agreed length can be seen.
    uint8_t buf[80];
    MulticamLineLayoutRec layout;
    APINotificationRec note;
    OEMPromSegmentRec segment;
    // The notification rows set only its mask before calling. The mask goes to the driver as a
    // scalar and is expected to be unchanged after success or failure.
    PellorinEventRec holder;
};

using Invoke = std::function<IOReturn(PellorinInstanceRec*, Outputs&)>;
using Check = std::function<void(const Outputs&)>;
// Applied to a patterned copy: what a driver failure is expected to leave.
using Expect = std::function<void(Outputs&)>;

// Rows are written positionally: name, invocation, selector, call shape, scalars sent, number of
// scalars read, bytes sent, number of bytes read, reply, check, then the two members added here.
// In the reply, the scalars stand second and the bytes last. GetDriverAttribute, for example,
// sends {3}, reads 1 scalar, sends no bytes, reads 0 bytes and is answered with one 64-bit value.
// A value in the wrong position may still compile, so keep the order when adding a row.
struct Case : CallRow<Outputs> {
    Expect afterFailure;      // null: every output untouched
    Expect inputs = nullptr;  // what the invocation itself sets before the call
};

// Wraps a finished row, so the inputs step can be added inside a braced list of cases without
// naming the row first. The step must repeat exactly what the invocation stores before it calls.
// MissingInstanceOrProxyIsRefusedUnsent replays it on a patterned copy and compares every byte.
Case withInputs(Case c, Expect inputs) {
    c.inputs = std::move(inputs);
    return c;
}

// Builds an expected payload out of its fields in the order given, with nothing between them.
// Three 8-byte table addresses give 24 bytes, and three 4-byte tokens give 12.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) {
        // Appends at the end, so the order of the parts is the order of the bytes sent. An empty
        // part adds nothing.
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Plain function pointers to the row builders for functions that only send: this one for calls
// with no arguments, the next for calls that pass scalars. Their invocations take just the
// instance, because such functions have no output to write.
constexpr auto kCallCase = &SendOnly<Case>::call;
constexpr auto kPutCase = &SendOnly<Case>::put;

// One value read in the typed form: written after every call, 0 after a refused one.
Case getOneCase(std::string name, CardSelector sel, uint64_t reply, Invoke f, Check check,
                Expect zero) {
    // Asks for one scalar and sends nothing. The zero step fills the afterFailure position, which
    // has two effects: DriverFailureIsPassedOn expects the output cleared instead of untouched,
    // and the predicate in WrongNumberOfScalarsIsAnError is false for the row.
    return {name, f, sel, CallShape::readScalar, {}, 1, {}, 0, {0, {reply}, {}, {}}, check, zero};
}

// Several values read: written only on success.
Case getManyCase(std::string name, CardSelector sel, std::vector<uint64_t> replies, Invoke f,
                 Check check) {
    // The number of scalars the function must ask for comes from the replies, so the two cannot
    // disagree. Four replies for the interrupt timestamp mean that the call must request four.
    const unsigned n = unsigned(replies.size());
    // The final null is afterFailure. It states that a failed call leaves every output as it was,
    // including those that a getOneCase function would set to 0.
    return {name,  f,      sel, CallShape::readScalar, {}, n, {}, 0, {0, replies, {}, {}},
            check, nullptr};
}

std::vector<Case> keyingCases() {
    // One 24-byte sequence serves both notification rows: as the reply that GetAPINotification
    // must store and as the payload that PostAPINotification must send.
    const std::vector<uint8_t> note = ramp(24);
    APINotificationRec posted;
    // Fills the record that the invocation later posts. The lambda captures it by value because
    // the rows run after this function has returned, when a reference to the local would dangle.
    std::memcpy(posted.bytes, note.data(), 24);
    // Some rows are chosen for a boundary. The stop row of SetAutoBlendSettings proves that four
    // zeros are still sent and not dropped as a no-op. StopMulticameraAutoTransition is answered
    // with 0x1FF for an 8-bit output, so only the low byte 0xFF is stored. Its second row passes a
    // null output, where the call must still go out and succeed with nowhere to put the 7.
    return {
        kPutCase("SetAlphaBlendModeOn", S::SetAlphaBlendModeOn, {1},
                 [](auto* i) { return SetAlphaBlendModeOn(i, 1); }),
        kCallCase("SetAlphaBlendModeOff", S::SetAlphaBlendModeOff,
                  [](auto* i) { return SetAlphaBlendModeOff(i); }),
        kPutCase("SetGlobalAlphaLevel", S::SetGlobalAlphaLevel, {0xFFFFFFFF},
                 [](auto* i) { return SetGlobalAlphaLevel(i, 0xFFFFFFFF); }),
        kPutCase("PerformBlendRampUp", S::PerformBlendRampUp, {30},
                 [](auto* i) { return PerformBlendRampUp(i, 30); }),
        kPutCase("PerformBlendRampDown", S::PerformBlendRampDown, {31},
                 [](auto* i) { return PerformBlendRampDown(i, 31); }),
        kPutCase("SetAutoBlendSettings", S::SetAutoBlendSettings, {15, 50, 75, 1},
                 [](auto* i) { return SetAutoBlendSettings(i, 15, 50, 75, 1); }),
        kPutCase("SetAutoBlendSettings stop", S::SetAutoBlendSettings, {0, 0, 0, 0},
                 [](auto* i) { return SetAutoBlendSettings(i, 0, 0, 0, 0); }),
        kPutCase("SetMulticameraMixParameters", S::SetMulticameraMixParameters,
                 {0x80000000, 2, 255, 4},
                 [](auto* i) { return SetMulticameraMixParameters(i, 0x80000000, 2, 0xFF, 4); }),
        getManyCase(
            "StopMulticameraAutoTransition", S::StopMulticameraAutoTransition, {0x1FF},
            [](auto* i, Outputs& o) { return StopMulticameraAutoTransition(i, &o.byte[0]); },
            [](const Outputs& o) { EXPECT_EQ(o.byte[0], 0xFF); }),
        getManyCase(
            "StopMulticameraAutoTransition without output", S::StopMulticameraAutoTransition, {7},
            [](auto* i, Outputs&) { return StopMulticameraAutoTransition(i, nullptr); }, nullptr),
        {"GetAPINotification",
         [](auto* i, Outputs& o) { return GetAPINotification(i, &o.note); },
         S::GetAPINotification,
         CallShape::readStruct,
         {},
         0,
         {},
         24,
         {0, {}, {}, note},
         [note](const Outputs& o) { EXPECT_EQ(bytesOf(o.note), note); },
         nullptr},
        {"PostAPINotification",
         [posted](auto* i, Outputs&) { return PostAPINotification(i, &posted); },
         S::PostAPINotification,
         CallShape::writeStruct,
         {},
         0,
         note,
         0,
         {},
         nullptr,
         nullptr},
    };
}

std::vector<Case> deviceInfoCases() {
    // The description is a fixed 65-byte reply. It is captured by value in the check, which runs
    // long after this vector is gone.
    const std::vector<uint8_t> description = ramp(65);
    // The register rows pin down how 32-bit arguments widen to 64-bit scalars.
    // ReadConfigurationRegister takes an unsigned argument, so 0xFFFFFFFF is sent unchanged. The
    // FPGA register calls take a signed one, so -1 is sent as 0xFFFFFFFFFFFFFFFF and -2 as
    // 0xFFFFFFFFFFFFFFFE, while the unsigned value 0x80000000 beside it gains no high bits.
    return {
        getManyCase(
            "GetCurrentVideoInputInterruptTimestamp", S::VideoInputGetCurrentInterruptTimestamp,
            {7, 0x12, 0x345, 0x100000009},
            [](auto* i, Outputs& o) {
                // Four reply values feed three outputs: value 0 goes to u[0], values 1 and 2 are
                // joined into the 64-bit x[0], and value 3 goes to u[1].
                return GetCurrentVideoInputInterruptTimestamp(i, &o.u[0], &o.x[0], &o.u[1]);
            },
            [](const Outputs& o) {
                EXPECT_EQ(o.u[0], 7u);
                // Value 1 is the high half and value 2 the low half: 0x12 shifted left by 32 bits,
                // combined with 0x345, gives 0x1200000345.
                EXPECT_EQ(o.x[0], 0x0000001200000345u);
                // The reply was 0x100000009. A 32-bit output keeps the low half, which is 9.
                EXPECT_EQ(o.u[1], 9u);
            }),
        getManyCase(
            "GetCurrentVideoInputInterruptTimestamp of wide values",
            S::VideoInputGetCurrentInterruptTimestamp, {0x100000007, 0xAB00000012, 0x100000345, 9},
            [](auto* i, Outputs& o) {
                // Same call, with bits set above the low 32 in the first three values to show
                // which are cut off. 0xAB00000012 shifted left by 32 loses 0xAB and leaves 0x12 in
                // the high half. The extra high bit of 0x100000345 then lands there too, and 0x12
                // OR 0x01 gives 0x13.
                return GetCurrentVideoInputInterruptTimestamp(i, &o.u[0], &o.x[0], &o.u[1]);
            },
            [](const Outputs& o) {
                EXPECT_EQ(o.u[0], 7u);
                // value 1's top bits shift out; value 2 is OR-ed in whole
                EXPECT_EQ(o.x[0], 0x0000001300000345u);
                EXPECT_EQ(o.u[1], 9u);
            }),
        {"ReadConfigurationRegister",
         [](auto* i, Outputs& o) { return ReadConfigurationRegister(i, 0xFFFFFFFF, 4, &o.u[0]); },
         S::ReadConfigurationRegister,
         CallShape::writeScalarReadScalar,
         {0xFFFFFFFF, 4},
         1,
         {},
         0,
         {0, {0x1ABCD}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u[0], 0x1ABCDu); },
         nullptr},
        kPutCase("WriteConfigurationRegister", S::WriteConfigurationRegister, {1, 2, 3},
                 [](auto* i) { return WriteConfigurationRegister(i, 1, 2, 3); }),
        {"ReadFPGARegister of -1",
         [](auto* i, Outputs& o) { return ReadFPGARegister(i, -1, &o.u[0]); },
         S::ReadFPGARegister,
         CallShape::writeScalarReadScalar,
         {0xFFFFFFFFFFFFFFFF},
         1,
         {},
         0,
         {0, {5}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u[0], 5u); },
         nullptr},
        kPutCase("WriteFPGARegister", S::WriteFPGARegister, {0xFFFFFFFFFFFFFFFE, 0x80000000},
                 [](auto* i) { return WriteFPGARegister(i, -2, 0x80000000); }),
        getManyCase(
            "QuillmarshGetDeviceInfo", S::GetDeviceInfo, {0x100000011, 29},
            [](auto* i, Outputs& o) { return QuillmarshGetDeviceInfo(i, &o.u[0], &o.u[1]); },
            [](const Outputs& o) {
                // 0x100000011 is stored through a 32-bit pointer, so the high bit is dropped and
                // 0x11 remains.
                EXPECT_EQ(o.u[0], 0x11u);
                EXPECT_EQ(o.u[1], 29u);
            }),
        getManyCase(
            "QuillmarshGetDeviceInfo without outputs", S::GetDeviceInfo, {1, 2},
            [](auto* i, Outputs&) { return QuillmarshGetDeviceInfo(i, nullptr, nullptr); },
            nullptr),
        getOneCase(
            "QuillmarshGetNumSupportedAudioChannels", S::GetNumSupportedAudioChannels, 16,
            [](auto* i, Outputs& o) { return QuillmarshGetNumSupportedAudioChannels(i, &o.u[0]); },
            [](const Outputs& o) { EXPECT_EQ(o.u[0], 16u); }, [](Outputs& o) { o.u[0] = 0; }),
        getManyCase(
            "GetSubDeviceInfo", S::GetSubDeviceInfo, {1, 2, 3},
            [](auto* i, Outputs& o) { return GetSubDeviceInfo(i, &o.u[0], nullptr, &o.u[2]); },
            [](const Outputs& o) {
                // The second output was passed as null. Its reply value, 2, must be skipped
                // without shifting the ones after it, so the third output still receives 3.
                EXPECT_EQ(o.u[0], 1u);
                EXPECT_EQ(o.u[2], 3u);
            }),
        {"GetSerialPortDescription",
         [](auto* i, Outputs& o) {
             // The function wants characters while the buffer holds bytes. Viewing the same
             // storage as char is allowed and lets the check compare it directly with the byte
             // sequence.
             return GetSerialPortDescription(i, reinterpret_cast<char*>(o.buf));
         },
         S::GetDeviceSerialPortDescription,
         CallShape::readStruct,
         {},
         0,
         {},
         65,
         {0, {}, {}, description},
         [description](const Outputs& o) {
             // All 65 bytes are compared, so a copy that stopped early would leave fill bytes at
             // the end and fail here.
             EXPECT_EQ(std::vector<uint8_t>(o.buf, o.buf + 65), description);
         },
         nullptr},
        getOneCase(
            "IsPellorinHardwareUsable", S::IsHardwareUsable, 0x100000000,
            [](auto* i, Outputs& o) { return IsPellorinHardwareUsable(i, &o.u[0]); },
            [](const Outputs& o) { EXPECT_EQ(o.u[0], 0u); }, [](Outputs& o) { o.u[0] = 0; }),
        kPutCase("ReinitialisePellorinHardware of byte 2", S::ReinitialiseHardware, {1},
                 [](auto* i) { return ReinitialisePellorinHardware(i, static_cast<bool>(2)); }),
        getOneCase(
            "GetPellorinPersistentIdentifier", S::GetDevicePersistentIdentifier, 0xDEADBEEF,
            [](auto* i, Outputs& o) { return GetPellorinPersistentIdentifier(i, &o.u[0]); },
            [](const Outputs& o) { EXPECT_EQ(o.u[0], 0xDEADBEEFu); },
            [](Outputs& o) { o.u[0] = 0; }),
        getManyCase(
            "GetPellorinFirmwareVersion", S::GetFirmwareVersion, {3, 0x200000004},
            [](auto* i, Outputs& o) { return GetPellorinFirmwareVersion(i, &o.u[0], &o.u[1]); },
            [](const Outputs& o) {
                EXPECT_EQ(o.u[0], 3u);
                // The reply 0x200000004 is cut to its low 32 bits, giving 4.
                EXPECT_EQ(o.u[1], 4u);
            }),
        getOneCase(
            "GetPellorinDeviceBusyState", S::GetDeviceBusyState, 2,
            [](auto* i, Outputs& o) { return GetPellorinDeviceBusyState(i, &o.u[0]); },
            [](const Outputs& o) { EXPECT_EQ(o.u[0], 2u); }, [](Outputs& o) { o.u[0] = 0; }),
        withInputs({"WaitForNotificationEvents",
                    [](auto* i, Outputs& o) {
                        // The mask has to be set inside the invocation because the outputs are
                        // filled with the pattern just before each run. Without this line the
                        // pattern would be sent as the mask instead of 0x84.
                        o.holder.mask = 0x84;
                        return WaitForNotificationEvents(i, &o.holder, &o.u[0]);
                    },
                    S::WaitForNotificationEvents,
                    CallShape::writeScalarReadScalar,
                    {0x84},
                    1,
                    {},
                    0,
                    {0, {0x100000004}, {}, {}},
                    [](const Outputs& o) { EXPECT_EQ(o.u[0], 4u); },
                    [](Outputs& o) {
                        // After a driver failure the mask is still the caller's 0x84 and the event
                        // result is 0. The separate inputs step below sets the mask alone, because
                        // a call refused for a missing instance does not clear the result.
                        o.holder.mask = 0x84;
                        o.u[0] = 0;
                    }},
                   [](Outputs& o) { o.holder.mask = 0x84; }),
        withInputs({"AbortWaitForNotificationEvents",
                    [](auto* i, Outputs& o) {
                        // This call has no output of its own, so after success, failure or refusal
                        // the mask set here is the one difference from the pattern. The
                        // afterFailure and inputs steps are therefore the same.
                        o.holder.mask = 0x40;
                        return AbortWaitForNotificationEvents(i, &o.holder);
                    },
                    S::AbortWaitForNotificationEvents,
                    CallShape::writeScalar,
                    {0x40},
                    0,
                    {},
                    0,
                    {},
                    nullptr,
                    [](Outputs& o) { o.holder.mask = 0x40; }},
                   [](Outputs& o) { o.holder.mask = 0x40; }),
    };
}

// The signal settings come in four uniform kinds; one row each.
enum class Kind { SetU32, GetU32, SetBool, GetBool };
// One row describes one function. Only the pointer that matches the kind is set and the other
// three are null, so settingCases must choose the pointer by kind and never call another.
struct Setting {
    const char* name;
    CardSelector selector;
    Kind kind;
    // Four separately typed pointers are used instead of one cast pointer, so the compiler rejects
    // a function entered under a kind whose signature it does not have.
    IOReturn (*setU32)(PellorinInstanceRec*, uint32_t);
    IOReturn (*getU32)(PellorinInstanceRec*, uint32_t*);
    IOReturn (*setBool)(PellorinInstanceRec*, bool);
    IOReturn (*getBool)(PellorinInstanceRec*, bool*);
};
// The function's token is used twice, once as text for the test name and once as the pointer, so
// name and function stay in step. The selector is a separate argument because the two can be
// spelled differently, as in HardwareVideoInputOn with S::VideoInputOn.
#define SET_U32(f, s) \
    { #f, s, Kind::SetU32, f, nullptr, nullptr, nullptr }
// Fills the second pointer position. The positions in these four macros must follow the member
// order of Setting, since the rows are initialised by position.
#define GET_U32(f, s) \
    { #f, s, Kind::GetU32, nullptr, f, nullptr, nullptr }
#define SET_BOOL(f, s) \
    { #f, s, Kind::SetBool, nullptr, nullptr, f, nullptr }
#define GET_BOOL(f, s) \
    { #f, s, Kind::GetBool, nullptr, nullptr, nullptr, f }

// Each row becomes one case and so runs through all three DriverCalls tests. Setters and getters
// are independent rows and need not come in pairs: GetInputReferenceStatus has no setter here and
// SetTriSyncOutputEnabled has no getter. A function belongs in this table only if it moves one
// value with no further arguments and, for a getter, clears its output when the driver fails.
const Setting kSettings[] = {
    SET_U32(SetAudioInputSource, S::SetAudioInputSource),
    GET_U32(GetAudioInputSource, S::GetAudioInputSource),
    SET_U32(SetAnalogueVideoOutputFormat, S::SetAnalogueVideoOutputFormat),
    SET_U32(SetAnalogueVideoOutputFlags, S::SetAnalogueVideoOutputFlags),
    GET_U32(GetAnalogueVideoOutputFlags, S::GetAnalogueVideoOutputFlags),
    SET_U32(SetVideoInputFormat, S::SetVideoInputFormat),
    GET_U32(GetVideoInputFormat, S::GetVideoInputFormat),
    SET_U32(SetAnalogueVideoInputFlags, S::SetAnalogueVideoInputFlags),
    GET_U32(GetAnalogueVideoInputFlags, S::GetAnalogueVideoInputFlags),
    SET_BOOL(EnableAnalogueVideoInputAntialiasFilter, S::EnableAnalogVideoInputAntialiasFilter),
    GET_BOOL(IsAnalogueVideoInputAntialiasFilterEnabled,
             S::IsAnalogVideoInputAntialiasFilterEnabled),
    SET_BOOL(SetHDTVPulldownOnOutput, S::SetHDTVPulldownOnOutput),
    GET_BOOL(GetHDTVPulldownOnOutput, S::GetHDTVPulldownOnOutput),
    SET_BOOL(SetBlackVideoOutputDuringCapture, S::SetBlackVideoOutputDuringCapture),
    GET_BOOL(GetBlackVideoOutputDuringCapture, S::GetBlackVideoOutputDuringCapture),
    SET_U32(SetAFrameInputReference, S::SetAFrameInputReference),
    GET_U32(GetAFrameInputReference, S::GetAFrameInputReference),
    SET_U32(SetGenlockTimingOffset, S::SetGenlockTimingOffset),
    GET_U32(GetGenlockTimingOffset, S::GetGenlockTimingOffset),
    SET_U32(SetClockTimingAdjustment, S::SetClockTimingAdjustment),
    GET_U32(GetClockTimingAdjustment, S::GetClockTimingAdjustment),
    SET_BOOL(SetLowSpeedFanOperation, S::SetLowSpeedFanOperation),
    GET_BOOL(GetLowSpeedFanOperation, S::GetLowSpeedFanOperation),
    GET_U32(GetInputReferenceStatus, S::GetInputReferenceStatus),
    SET_U32(SetVideoOutputDownconversionMode, S::SetVideoOutputDownconversionMode),
    GET_U32(GetVideoOutputDownconversionMode, S::GetVideoOutputDownconversionMode),
    SET_BOOL(SetVideoOutputDownconversionOnAnalogOutput,
             S::SetVideoOutputDownconversionOnAnalogOutput),
    GET_BOOL(GetVideoOutputDownconversionOnAnalogOutput,
             S::GetVideoOutputDownconversionOnAnalogOutput),
    SET_BOOL(SetVideoOutputConversionOnHDMI, S::SetVideoOutputConversionOnHDMI),
    GET_BOOL(GetVideoOutputConversionOnHDMI, S::GetVideoOutputConversionOnHDMI),
    SET_U32(SetVideoInputDownconversionMode, S::SetVideoInputDownconversionMode),
    GET_U32(GetVideoInputDownconversionMode, S::GetVideoInputDownconversionMode),
    SET_BOOL(SetSingleFieldOutputForSynchronousFrames, S::SetSingleFieldOutputForSynchronousFrames),
    GET_BOOL(GetSingleFieldOutputForSynchronousFrames, S::GetSingleFieldOutputForSynchronousFrames),
    SET_BOOL(SetTriSyncOutputEnabled, S::SetTriSyncOutputEnabled),
    SET_U32(SetSwitchedAudioOutputFormat, S::SetSwitchedAudioOutputFormat),
    GET_U32(Get3dPackingFormat, S::Get3dPackingFormat),
    SET_U32(Set3dPackingFormat, S::Set3dPackingFormat),
    // Audio, DVI, bypass, serial, idle output, frame buffer and USB settings of the same kinds.
    GET_U32(AudioOutputGetBufferedSampleCount, S::AudioOutputGetBufferedSampleCount),
    GET_U32(AudioInputGetBufferedSampleCount, S::AudioInputGetBufferedSampleCount),
    SET_BOOL(SetAnalogAudioConsumerLevels, S::SetAnalogAudioConsumerLevels),
    GET_BOOL(GetAnalogAudioConsumerLevels, S::GetAnalogAudioConsumerLevels),
    SET_U32(SetAudioMeterMode, S::SetAudioMeterMode),
    SET_U32(SetAudioMeterBrightness, S::SetAudioMeterBrightness),
    SET_U32(HardwareVideoInputOn, S::VideoInputOn),
    GET_U32(GetVideoInputDisplayMode, S::GetVideoInputDisplayMode),
    GET_U32(GetBypassState, S::GetBypassState),
    SET_U32(SetBypassState, S::SetBypassState),
    SET_U32(SerialOpen, S::SerialOpen),
    GET_U32(SerialGetInterruptCount, S::SerialGetInterruptCount),
    SET_BOOL(SerialSetRxTxSwapState, S::SerialSetRxTxSwapState),
    GET_BOOL(SerialGetRxTxSwapState, S::SerialGetRxTxSwapState),
    GET_U32(GetDVIOutputGammaTablesEEPROMDownloadStatus,
            S::GetDVIOutputGammaTablesEEPROMDownloadStatus),
    GET_BOOL(GetDVIOutputBlueOnly, S::GetDVIOutputBlueOnly),
    SET_BOOL(SetDVIOutputBlueOnly, S::SetDVIOutputBlueOnly),
    GET_BOOL(GetDVIOutputInterlaceSimulation, S::GetDVIOutputInterlaceSimulation),
    SET_BOOL(SetDVIOutputInterlaceSimulation, S::SetDVIOutputInterlaceSimulation),
    GET_BOOL(GetDVIOutputScaleIllegalYUV, S::GetDVIOutputScaleIllegalYUV),
    SET_BOOL(SetDVIOutputScaleIllegalYUV, S::SetDVIOutputScaleIllegalYUV),
    GET_U32(GetDVIOutputSDScaling, S::GetDVIOutputSDScaling),
    SET_U32(SetDVIOutputSDScaling, S::SetDVIOutputSDScaling),
    GET_BOOL(GetDVIOutputScaleToFitScreen, S::GetDVIOutputScaleToFitScreen),
    SET_BOOL(SetDVIOutputScaleToFitScreen, S::SetDVIOutputScaleToFitScreen),
    GET_U32(GetPellorinIdleVideoOutputOperation, S::GetPellorinIdleVideoOutputOperation),
    SET_U32(SetPellorinIdleVideoOutputOperation, S::SetPellorinIdleVideoOutputOperation),
    GET_BOOL(IsPellorinFrameBufferAttached, S::IsPellorinFrameBufferAttached),
    GET_U32(GetDeviceUSBConnectionProperties, S::GetDeviceUSBConnectionProperties),
};

// Turns the table into cases using one probe value per kind. Every function of a kind therefore
// has to treat widening, narrowing and failure in the same way; one that differs needs a row of
// its own in another family.
std::vector<Case> settingCases() {
    std::vector<Case> cases;
    for (const Setting& s : kSettings) {
        // There is no default branch, and a kind without a branch would add no case at all. A new
        // kind needs its branch here as well as a pointer in Setting.
        switch (s.kind) {
            case Kind::SetU32:
                // The largest 32-bit value must arrive as 0xFFFFFFFF. If the argument were widened
                // as a signed number, it would arrive as 0xFFFFFFFFFFFFFFFF and the row would
                // fail. The lambda copies the function pointer out of the row, so it does not
                // depend on the loop variable.
                cases.push_back(kPutCase(s.name, s.selector, {0xFFFFFFFF},
                                         [f = s.setU32](auto* i) { return f(i, 0xFFFFFFFF); }));
                break;
            case Kind::SetBool:
                cases.push_back(kPutCase(s.name, s.selector, {1}, [f = s.setBool](auto* i) {
                    // Converting 2 to bool gives true, and true must be sent as the scalar 1, not
                    // as 2.
                    return f(i, static_cast<bool>(2));
                }));
                break;
            case Kind::GetU32:
                // The high half of the reply is all ones and the low half is 7. The 32-bit output
                // must hold 7, and after a driver failure it must hold 0.
                cases.push_back(getOneCase(
                    s.name, s.selector, 0xFFFFFFFF00000007,
                    [f = s.getU32](auto* i, Outputs& o) { return f(i, &o.u[0]); },
                    [](const Outputs& o) { EXPECT_EQ(o.u[0], 7u); },
                    [](Outputs& o) { o.u[0] = 0; }));
                break;
            case Kind::GetBool:
                // The reply has its single set bit above the low 32. A boolean getter has to test
                // the whole 64-bit value: cutting it to 32 bits first would give 0 and store
                // false. This is the opposite of the 32-bit getters, where
                // IsPellorinHardwareUsable turns the same reply into 0.
                cases.push_back(getOneCase(
                    s.name, s.selector, 0x100000000,
                    [f = s.getBool](auto* i, Outputs& o) { return f(i, &o.b[0]); },
                    [](const Outputs& o) { EXPECT_TRUE(o.b[0]); },
                    [](Outputs& o) { o.b[0] = false; }));
                break;
        }
    }
    return cases;
}

// Gain deltas: signed in, low 32 bits out.
std::vector<Case> deltaCases() {
    using Set2 = IOReturn (*)(PellorinInstanceRec*, int32_t, int32_t);
    using Get2 = IOReturn (*)(PellorinInstanceRec*, uint32_t*, uint32_t*);
    using Set3 = IOReturn (*)(PellorinInstanceRec*, int32_t, int32_t, int32_t);
    using Get3 = IOReturn (*)(PellorinInstanceRec*, uint32_t*, uint32_t*, uint32_t*);
    // The names are written out because each row is a plain record of name, selector and function.
    // The pointer type Set2 still makes the compiler reject a function that does not take two
    // signed values.
    const struct {
        const char* name;
        CardSelector selector;
        Set2 set;
    } sets2[] = {{"SetCompositeAnalogueOutputGainDelta", S::SetCompositeAnalogueOutputGainDelta,
                  SetCompositeAnalogueOutputGainDelta},
                 {"SetSVideoAnalogueOutputGainDelta", S::SetSVideoAnalogueOutputGainDelta,
                  SetSVideoAnalogueOutputGainDelta},
                 {"SetCompositeAnalogueInputGainDelta", S::SetCompositeAnalogueInputGainDelta,
                  SetCompositeAnalogueInputGainDelta},
                 {"SetSVideoAnalogueInputGainDelta", S::SetSVideoAnalogueInputGainDelta,
                  SetSVideoAnalogueInputGainDelta}};
    // The getters deliver through unsigned pointers although the setters take signed values. A
    // negative delta therefore comes back as its 32-bit two's complement pattern.
    const struct {
        const char* name;
        CardSelector selector;
        Get2 get;
    } gets2[] = {{"GetCompositeAnalogueOutputGainDelta", S::GetCompositeAnalogueOutputGainDelta,
                  GetCompositeAnalogueOutputGainDelta},
                 {"GetSVideoAnalogueOutputGainDelta", S::GetSVideoAnalogueOutputGainDelta,
                  GetSVideoAnalogueOutputGainDelta},
                 {"GetCompositeAnalogueInputGainDelta", S::GetCompositeAnalogueInputGainDelta,
                  GetCompositeAnalogueInputGainDelta},
                 {"GetSVideoAnalogueInputGainDelta", S::GetSVideoAnalogueInputGainDelta,
                  GetSVideoAnalogueInputGainDelta}};
    // Setter and getter share one row, and the loop below puts "Set" or "Get" in front of the
    // common name. The selector member belongs to the setter and the getter member is the selector
    // for reading.
    const struct {
        const char* name;
        CardSelector selector;
        CardSelector getter;
        Set3 set;
        Get3 get;
    } threes[] = {{"ComponentAnalogueOutputGainDelta", S::SetComponentAnalogueOutputGainDelta,
                   S::GetComponentAnalogueOutputGainDelta, SetComponentAnalogueOutputGainDelta,
                   GetComponentAnalogueOutputGainDelta},
                  {"ComponentAnalogueInputGainDelta", S::SetComponentAnalogueInputGainDelta,
                   S::GetComponentAnalogueInputGainDelta, SetComponentAnalogueInputGainDelta,
                   GetComponentAnalogueInputGainDelta}};
    std::vector<Case> cases;
    for (const auto& s : sets2) {
        // -2 must be sign-extended to 64 bits and so arrives as 0xFFFFFFFFFFFFFFFE, while 3 is
        // unchanged. Two different values also show a swap of the arguments.
        cases.push_back(kPutCase(s.name, s.selector, {0xFFFFFFFFFFFFFFFE, 3},
                                 [f = s.set](auto* i) { return f(i, -2, 3); }));
    }
    for (const auto& g : gets2) {
        // Built with getManyCase, so these getters leave both outputs untouched when the driver
        // fails, unlike the single-value settings above, which clear theirs.
        cases.push_back(getManyCase(
            g.name, g.selector, {0xFFFFFFFFFFFFFFFE, 3},
            [f = g.get](auto* i, Outputs& o) { return f(i, &o.u[0], &o.u[1]); },
            [](const Outputs& o) {
                // The 64-bit reply for -2 keeps its low 32 bits, 0xFFFFFFFE.
                EXPECT_EQ(o.u[0], 0xFFFFFFFEu);
                EXPECT_EQ(o.u[1], 3u);
            }));
    }
    for (const auto& t : threes) {
        // The two ends of the signed range with 0 between them. INT32_MIN widens to
        // 0xFFFFFFFF80000000 and INT32_MAX to 0x7FFFFFFF, so one call covers both the
        // sign-extended and the zero-filled upper half.
        cases.push_back(kPutCase(std::string("Set") + t.name, t.selector,
                                 {0xFFFFFFFF80000000, 0, 0x7FFFFFFF},
                                 [f = t.set](auto* i) { return f(i, INT32_MIN, 0, INT32_MAX); }));
        // The middle output is null to prove that each pointer is tested by itself: the reply 2 is
        // dropped, and 1 and 3 still reach the first and third outputs.
        cases.push_back(getManyCase(
            std::string("Get") + t.name + " second output null", t.getter, {1, 2, 3},
            [f = t.get](auto* i, Outputs& o) { return f(i, &o.u[0], nullptr, &o.u[2]); },
            [](const Outputs& o) {
                EXPECT_EQ(o.u[0], 1u);
                EXPECT_EQ(o.u[2], 3u);
            }));
    }
    return cases;
}

std::vector<Case> signalCases() {
    // Static storage is needed for two reasons. The invocations run after this function has
    // returned, and the addresses written into the expected payloads must be the same ones that
    // are passed in the calls.
    static uint8_t tables[3][16];
    // Widens a table's address to the 8-byte form in which it appears in the payload. It gives the
    // address itself, not the table's contents.
    const auto addr = [](int k) { return uint64_t(reinterpret_cast<uintptr_t>(tables[k])); };
    // The payload for both one-dimensional calls: three addresses, 24 bytes, in the order in which
    // the tables are passed.
    const std::vector<uint8_t> lut1D =
        concat({bytesOf(addr(0)), bytesOf(addr(1)), bytesOf(addr(2))});
    // The three-dimensional calls take two tables, so the payload is 16 bytes. A null second table
    // is sent as address 0 in its place, not left out.
    const std::vector<uint8_t> lut3D = concat({bytesOf(addr(0)), bytesOf(uint64_t{0})});
    // The 8-byte flag that a lookup table read returns. Its one set bit lies above the low 32, so
    // the flag counts as true only if all 8 bytes are tested.
    const std::vector<uint8_t> enabled = bytesOf(uint64_t{0x100000000});
    // The two format queries send the format asked about and clear their answer on a driver
    // failure, whereas the pair getters leave both flags alone. The paired setters are called with
    // opposite values, true then false and false then true, giving {1, 0} and {0, 1}, so exchanged
    // arguments cannot pass.
    std::vector<Case> cases = {
        {"GetAnalogueVideoOutputFormat",
         [](auto* i, Outputs& o) { return GetAnalogueVideoOutputFormat(i, 9, &o.b[0]); },
         S::GetAnalogueVideoOutputFormat,
         CallShape::writeScalarReadScalar,
         {9},
         1,
         {},
         0,
         {0, {0x100000000}, {}, {}},
         [](const Outputs& o) { EXPECT_TRUE(o.b[0]); },
         [](Outputs& o) { o.b[0] = false; }},
        {"GetSwitchedAudioOutputFormat",
         [](auto* i, Outputs& o) { return GetSwitchedAudioOutputFormat(i, 0xFFFFFFFF, &o.b[0]); },
         S::GetSwitchedAudioOutputFormat,
         CallShape::writeScalarReadScalar,
         {0xFFFFFFFF},
         1,
         {},
         0,
         {0, {0}, {}, {}},
         [](const Outputs& o) { EXPECT_FALSE(o.b[0]); },
         [](Outputs& o) { o.b[0] = false; }},
        kPutCase("Set444And3GbpsOutputState", S::Set444And3GBpsOutput, {1, 0},
                 [](auto* i) { return Set444And3GbpsOutputState(i, true, false); }),
        getManyCase(
            "Get444And3GbpsOutputState", S::Get444And3GBpsOutput, {0x100000000, 0},
            [](auto* i, Outputs& o) { return Get444And3GbpsOutputState(i, &o.b[0], &o.b[1]); },
            [](const Outputs& o) {
                // 0x100000000 is not zero as a 64-bit value, so the first flag is true although
                // its low half is 0.
                EXPECT_TRUE(o.b[0]);
                EXPECT_FALSE(o.b[1]);
            }),
        kPutCase("SetForceProgressiveVideo", S::SetForceProgressiveVideo, {0, 1},
                 [](auto* i) { return SetForceProgressiveVideo(i, false, true); }),
        getManyCase(
            "GetForceProgressiveVideo", S::GetForceProgressiveVideo, {2, 0},
            [](auto* i, Outputs& o) { return GetForceProgressiveVideo(i, &o.b[0], &o.b[1]); },
            [](const Outputs& o) {
                // A reply of 2 also counts as true: the test is for non-zero, not for equality
                // with 1.
                EXPECT_TRUE(o.b[0]);
                EXPECT_FALSE(o.b[1]);
            }),
        kPutCase("SetCaptureVANCLines", S::SetCaptureVANCLines, {10, 11, 0xFFFFFFFF},
                 [](auto* i) { return SetCaptureVANCLines(i, 10, 11, 0xFFFFFFFF); }),
        getManyCase(
            "GetCaptureVANCLines", S::GetCaptureVANCLines, {10, 11, 12},
            [](auto* i, Outputs& o) { return GetCaptureVANCLines(i, &o.u[0], &o.u[1], &o.u[2]); },
            [](const Outputs& o) { EXPECT_EQ(o.u[2], 12u); }),
    };
    using Write1D = IOReturn (*)(PellorinInstanceRec*, bool, const void*, const void*, const void*);
    using Read1D = IOReturn (*)(PellorinInstanceRec*, bool*, void*, void*, void*);
    // Write and read of one table share a row, so both use the same set of three addresses and the
    // same expected payload.
    const struct {
        const char* name;
        CardSelector selector;
        CardSelector readSelector;
        Write1D write;
        Read1D read;
    } luts[] = {
        {"1DVideoInputLookupTable", S::Write1DVideoInputLookupTable, S::Read1DVideoInputLookupTable,
         Write1DVideoInputLookupTable, Read1DVideoInputLookupTable},
        {"1DVideoOutputLookupTable", S::Write1DVideoOutputLookupTable,
         S::Read1DVideoOutputLookupTable, Write1DVideoOutputLookupTable,
         Read1DVideoOutputLookupTable}};
    for (const auto& l : luts) {
        // For a write, the flag goes as a scalar and the addresses go as the structure, so the row
        // fills both sending positions.
        cases.push_back({std::string("Write") + l.name,
                         [f = l.write](auto* i, Outputs&) {
                             // Converting 3 to bool gives true, which must be sent as 1. The
                             // tables need no capture because they have static storage.
                             return f(i, static_cast<bool>(3), tables[0], tables[1], tables[2]);
                         },
                         l.selector,
                         CallShape::writeScalarWriteStruct,
                         {1},
                         0,
                         lut1D,
                         0,
                         {},
                         nullptr,
                         nullptr});
        // A read sends the same addresses but no scalar; the flag comes back as an 8-byte
        // structure instead. On a driver failure the flag keeps its earlier contents, in contrast
        // to the scalar boolean getters, which clear it.
        cases.push_back({std::string("Read") + l.name,
                         [f = l.read](auto* i, Outputs& o) {
                             return f(i, &o.b[0], tables[0], tables[1], tables[2]);
                         },
                         l.readSelector,
                         CallShape::writeStructReadStruct,
                         {},
                         0,
                         lut1D,
                         8,
                         {0, {}, {}, enabled},
                         [](const Outputs& o) { EXPECT_TRUE(o.b[0]); },
                         nullptr});
    }
    cases.push_back({"Write3DVideoOutputLookupTable second table null",
                     [](auto* i, Outputs&) {
                         // A null second table is accepted and the call goes out, with 0 in the
                         // second half of the payload. The flag is false here, so the scalar 0 is
                         // covered too.
                         return Write3DVideoOutputLookupTable(i, false, tables[0], nullptr);
                     },
                     S::Write3DVideoOutputLookupTable,
                     CallShape::writeScalarWriteStruct,
                     {0},
                     0,
                     lut3D,
                     0,
                     {},
                     nullptr,
                     nullptr});
    cases.push_back({"Read3DVideoOutputLookupTable second table null",
                     [](auto* i, Outputs& o) {
                         // The reply is eight zero bytes, so the flag must be stored as false,
                         // which complements the true answer of the one-dimensional reads.
                         return Read3DVideoOutputLookupTable(i, &o.b[0], tables[0], nullptr);
                     },
                     S::Read3DVideoOutputLookupTable,
                     CallShape::writeStructReadStruct,
                     {},
                     0,
                     lut3D,
                     8,
                     {0, {}, {}, bytesOf(uint64_t{0})},
                     [](const Outputs& o) { EXPECT_FALSE(o.b[0]); },
                     nullptr});
    return cases;
}

std::vector<Case> videoInputCases() {
    // Starts from zeroed fields so that a member not assigned below still has a known value when
    // the record is turned into the expected payload.
    ProvideInputFrameParamRec provide{};
    // A number standing in the address field. It has bits above the low 32, so a path that
    // shortened the address would alter the payload.
    provide.frameBuffer = 0x00007F0000001000;
    std::memset(provide.frameDescription, 0x3C, sizeof provide.frameDescription);
    provide.frameID = 0x2A;
    // Static because the last row's lambda reads it without a capture after this function has
    // returned. The payload is the three tokens alone, 12 bytes, so the count of 3 shows in its
    // length and not as a field.
    static const uint32_t kTokens[3] = {1, 0xFFFFFFFF, 3};
    // DoesSupportVideoInputMode leaves its answer untouched on a driver failure, although the
    // similar format queries in signalCases clear theirs. With a null output the call is still
    // sent. Both behaviours are fixed by these rows, so a shared helper has to keep the
    // difference.
    return {
        kCallCase("HardwareVideoInputOff", S::VideoInputOff,
                  [](auto* i) { return HardwareVideoInputOff(i); }),
        kPutCase("HardwareSetVideoInputDisplayMode", S::SetVideoInputDisplayMode, {1, 2, 3},
                 [](auto* i) { return HardwareSetVideoInputDisplayMode(i, 1, 2, 3); }),
        {"HardwareGetVideoInputFrameBufferSizeForMode",
         [](auto* i, Outputs& o) {
             // The three arguments are all different and fall in value, so sending them in any
             // order other than 9, 8, 7 fails the row.
             return HardwareGetVideoInputFrameBufferSizeForMode(i, 9, 8, 7, &o.u[0]);
         },
         S::GetVideoInputFrameBufferSizeForMode,
         CallShape::writeScalarReadScalar,
         {9, 8, 7},
         1,
         {},
         0,
         {0, {4147200}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u[0], 4147200u); },
         nullptr},
        {"HardwareProvideFrameForVideoInput",
         [provide](auto* i, Outputs&) { return HardwareProvideFrameForVideoInput(i, &provide); },
         S::ProvideFrameForVideoInput,
         CallShape::writeStruct,
         {},
         0,
         bytesOf(provide),
         0,
         {},
         nullptr,
         nullptr},
        {"DoesSupportVideoInputMode",
         [](auto* i, Outputs& o) { return DoesSupportVideoInputMode(i, 4, 5, &o.b[0]); },
         S::DoesSupportVideoInputMode,
         CallShape::writeScalarReadScalar,
         {4, 5},
         1,
         {},
         0,
         {0, {0x100000000}, {}, {}},
         [](const Outputs& o) { EXPECT_TRUE(o.b[0]); },
         nullptr},
        {"DoesSupportVideoInputMode without output",
         [](auto* i, Outputs&) { return DoesSupportVideoInputMode(i, 4, 5, nullptr); },
         S::DoesSupportVideoInputMode,
         CallShape::writeScalarReadScalar,
         {4, 5},
         1,
         {},
         0,
         {0, {1}, {}, {}},
         nullptr,
         nullptr},
        withInputs({"HardwareGetFlushedInputFrames",
                    [](auto* i, Outputs& o) {
                        // The capacity goes in through the length and sets how many bytes are
                        // requested, here 16. It must be stored on each run, since the pattern
                        // would otherwise be taken as the capacity.
                        o.len = 16;
                        return HardwareGetFlushedInputFrames(i, o.buf, &o.len);
                    },
                    S::GetFlushedInputFrames,
                    CallShape::readStruct,
                    {},
                    0,
                    {},
                    16,
                    {0, {}, {}, {4, 9, 200}},
                    [](const Outputs& o) {
                        // The driver answers with 3 bytes for a capacity of 16, and the length is
                        // replaced by the delivered count. On a driver failure it stays 16, unlike
                        // the unique ID calls in audioCases, which set it to 0.
                        EXPECT_EQ(o.len, 3u);
                        EXPECT_EQ(o.buf[2], 200);
                    },
                    [](Outputs& o) { o.len = 16; }},
                   [](Outputs& o) { o.len = 16; }),
        kCallCase("RecycleCompletedVideoInputFrames", S::RecycleCompletedVideoInputFrames,
                  [](auto* i) { return RecycleCompletedVideoInputFrames(i); }),
        kCallCase("ResetVideoInput", S::ResetVideoInput,
                  [](auto* i) { return ResetVideoInput(i); }),
        kCallCase("InsertVideoInputSyncMarker", S::InsertVideoInputSyncMarker,
                  [](auto* i) { return InsertVideoInputSyncMarker(i); }),
        {"VideoInputSetAudioInputResyncToken",
         [](auto* i, Outputs&) { return VideoInputSetAudioInputResyncToken(i, 3, kTokens); },
         S::VideoInputSetAudioInputResyncToken,
         CallShape::writeStruct,
         {},
         0,
         concat({bytesOf(kTokens[0]), bytesOf(kTokens[1]), bytesOf(kTokens[2])}),
         0,
         {},
         nullptr,
         nullptr},
    };
}

std::vector<Case> audioCases() {
    // Record order differs from argument order. The call passes 7, the 64-bit value, 9, 0xFFFFFFFF
    // and then 0xE, while the record holds 0xE in second place. Distinct values make a mistake in
    // the mapping visible.
    AudioOutputStartParamRec start{7, 0xE, 0x1122334455667788, 9, 0xFFFFFFFF};
    // The samples travel by address and not by content, so zeros are enough. The array is static
    // so that the address in the expected record is still the one passed when the row runs.
    static const int16_t kSamples[4] = {};
    const AudioOutputWriteParamRec write{0xABC, reinterpret_cast<uintptr_t>(kSamples), 3, 4,
                                         0x8000000000000001};
    static uint8_t input[64];
    // The 0x55 is the in-out value the caller supplies, carried in the record between the length
    // and the last argument. The trailing braces zero the remaining member, which is part of the
    // bytes compared.
    const AudioInputReadParamRec read{reinterpret_cast<uintptr_t>(input), 64, 0x55, 6, {}};
    // Same record for a caller that passes a null in-out pointer: the field is sent as 0, and the
    // call is not refused.
    const AudioInputReadParamRec readNoInOut{reinterpret_cast<uintptr_t>(input), 64, 0, 6, {}};
    // A 16-byte answer: an 8-byte value followed by two 4-byte values, delivered to x[0], u[0] and
    // u[2] in that order.
    AudioInputReadReplyRec answer{0x0102030405060708, 0x11, 0x22};
    // The stream time is put together from two scalars, the first shifted left by 32 bits. Replies
    // 1 and 2 give 0x100000002. In the second row, 0xFFFFFFFF00000001 keeps only its low 1 after
    // the shift, and the second value 0x1000000002 is taken whole, so its high 0x10 joins that 1
    // and the result is 0x1100000002.
    return {
        {"AudioOutputStart",
         [](auto* i, Outputs&) {
             // The last argument, 0xE, is the one that moves to second place in the record.
             return AudioOutputStart(i, 7, 0x1122334455667788, 9, 0xFFFFFFFF, 0xE);
         },
         S::AudioOutputStart,
         CallShape::writeStruct,
         {},
         0,
         bytesOf(start),
         0,
         {},
         nullptr,
         nullptr},
        kCallCase("AudioOutputStop", S::AudioOutputStop,
                  [](auto* i) { return AudioOutputStop(i); }),
        {"AudioOutputWriteSamples",
         [](auto* i, Outputs& o) {
             // The output pointer is not part of the record sent. The 4-byte reply is copied to
             // it, and the check folds its first and last bytes into one number, 9 * 1000 + 6 =
             // 9006, so a partial or shifted copy fails.
             return AudioOutputWriteSamples(i, 0xABC, kSamples, 3, 4, o.buf, 0x8000000000000001);
         },
         S::AudioOutputWriteSamples,
         CallShape::writeStructReadStruct,
         {},
         0,
         bytesOf(write),
         4,
         {0, {}, {}, {9, 8, 7, 6}},
         [](const Outputs& o) { EXPECT_EQ(o.buf[0] * 1000 + o.buf[3], 9006); },
         nullptr},
        {"AudioOutputGetAudioStreamTime",
         [](auto* i, Outputs& o) { return AudioOutputGetAudioStreamTime(i, &o.x[0], 44); },
         S::AudioOutputGetAudioStreamTime,
         CallShape::writeScalarReadScalar,
         {44},
         2,
         {},
         0,
         {0, {1, 2}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.x[0], 0x100000002u); },
         nullptr},
        {"AudioOutputGetAudioStreamTime takes the second answer whole",
         [](auto* i, Outputs& o) { return AudioOutputGetAudioStreamTime(i, &o.x[0], 0); },
         S::AudioOutputGetAudioStreamTime,
         CallShape::writeScalarReadScalar,
         {0},
         2,
         {},
         0,
         {0, {0xFFFFFFFF00000001, 0x0000001000000002}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.x[0], 0x0000001100000002u); },
         nullptr},
        kCallCase("AudioOutputWaitForInterrupt", S::AudioOutputWaitForInterrupt,
                  [](auto* i) { return AudioOutputWaitForInterrupt(i); }),
        kPutCase("AudioInputStart", S::AudioInputStart, {1, 2, 0xFFFFFFFF},
                 [](auto* i) { return AudioInputStart(i, 1, 2, 0xFFFFFFFF); }),
        kCallCase("AudioInputStop", S::AudioInputStop, [](auto* i) { return AudioInputStop(i); }),
        withInputs({"AudioInputReadSamples",
                    [](auto* i, Outputs& o) {
                        // u[2] is read and written by the call: 0x55 goes out in the record and
                        // 0x22 replaces it on success. On a driver failure it must still be 0x55,
                        // with the two pure outputs untouched.
                        o.u[2] = 0x55;
                        return AudioInputReadSamples(i, input, 64, &o.x[0], &o.u[0], &o.u[2], 6);
                    },
                    S::AudioInputReadSamples,
                    CallShape::writeStructReadStruct,
                    {},
                    0,
                    bytesOf(read),
                    16,
                    {0, {}, {}, bytesOf(answer)},
                    [](const Outputs& o) {
                        EXPECT_EQ(o.x[0], 0x0102030405060708u);
                        EXPECT_EQ(o.u[0], 0x11u);
                        EXPECT_EQ(o.u[2], 0x22u);
                    },
                    [](Outputs& o) { o.u[2] = 0x55; }},
                   [](Outputs& o) { o.u[2] = 0x55; }),
        {"AudioInputReadSamples without in-out value",
         [](auto* i, Outputs& o) {
             // Both 32-bit pointers are null although the reply carries values for them. Those
             // values are dropped and the 64-bit output is still stored.
             return AudioInputReadSamples(i, input, 64, &o.x[0], nullptr, nullptr, 6);
         },
         S::AudioInputReadSamples,
         CallShape::writeStructReadStruct,
         {},
         0,
         bytesOf(readNoInOut),
         16,
         {0, {}, {}, bytesOf(answer)},
         [](const Outputs& o) { EXPECT_EQ(o.x[0], 0x0102030405060708u); },
         nullptr},
        kCallCase("AudioInputFlushBufferedSamples", S::AudioInputFlushBufferedSamples,
                  [](auto* i) { return AudioInputFlushBufferedSamples(i); }),
        kPutCase("SetRawAnalogAudioInputScale", S::SetAnalogAudioInputScale,
                 {0xFFFFFFFFFFFFFFFF, 128, 0, 0x7FFFFFFF},
                 [](auto* i) { return SetRawAnalogAudioInputScale(i, -1, 128, 0, INT32_MAX); }),
        kPutCase("SetRawAnalogAudioOutputScale", S::SetAnalogAudioOutputScale,
                 {1, 2, 3, 0xFFFFFFFF80000000},
                 [](auto* i) { return SetRawAnalogAudioOutputScale(i, 1, 2, 3, INT32_MIN); }),
        getManyCase(
            "GetRawAnalogAudioInputScale", S::GetAnalogAudioInputScale,
            {0xFFFFFFFFFFFFFFFF, 128, 0x100000040, 5},
            [](auto* i, Outputs& o) {
                // The fourth output is null, so the reply 5 has nowhere to go and the first three
                // must still be delivered.
                return GetRawAnalogAudioInputScale(i, &o.s[0], &o.s[1], &o.s[2], nullptr);
            },
            [](const Outputs& o) {
                // The all-ones reply read as a signed 32-bit number is -1, the reverse of the sign
                // extension made by the setter.
                EXPECT_EQ(o.s[0], -1);
                EXPECT_EQ(o.s[1], 128);
                // 0x100000040 loses its high bit and leaves 0x40, which is 64.
                EXPECT_EQ(o.s[2], 64);
            }),
        getManyCase(
            "GetRawAnalogAudioOutputScale", S::GetAnalogAudioOutputScale, {1, 2, 3, 4},
            [](auto* i, Outputs& o) {
                return GetRawAnalogAudioOutputScale(i, &o.s[0], &o.s[1], &o.s[2], &o.s[3]);
            },
            [](const Outputs& o) { EXPECT_EQ(o.s[3], 4); }),
        kPutCase("SetAnalogAudioInputScale", S::SetAnalogAudioInputScale, {128, 255, 64, 0},
                 [](auto* i) { return SetAnalogAudioInputScale(i, 0, 6, -6, -60); }),
        kPutCase("SetAnalogAudioOutputScale saturates", S::SetAnalogAudioOutputScale,
                 {0x7FFFFFFF, 1, 0, 1280},
                 [](auto* i) { return SetAnalogAudioOutputScale(i, 1e9, -40, -INFINITY, 20); }),
        getManyCase(
            "GetAnalogAudioInputScale", S::GetAnalogAudioInputScale, {128, 256, 0, 64},
            [](auto* i, Outputs& o) {
                // The decibel calls use 128 * 10^(dB/20) as the raw value. In the setter rows
                // above, 0 gives 128, 6 gives 255.4 and is sent as 255, -6 gives 64.2 and is sent
                // as 64, and -60 gives 0.13 and is sent as 0. For the saturating row, 1e9 is held
                // at 0x7FFFFFFF, -40 gives 1, minus infinity gives 0 and 20 gives 1280. This
                // getter goes the other way with 20 * log10(raw/128).
                return GetAnalogAudioInputScale(i, &o.d[0], &o.d[1], &o.d[2], &o.d[3]);
            },
            [](const Outputs& o) {
                // Exact comparison is possible because raw 128 is a ratio of 1, whose logarithm is
                // exactly 0.
                EXPECT_EQ(o.d[0], 0.0);
                // Raw 256 is a ratio of 2, and 20 * log10(2) is about 6.0206. The result is not
                // exactly representable, hence the tolerance.
                EXPECT_NEAR(o.d[1], 6.0206, 1e-4);
                // Raw 0 has no finite decibel value, and the expected answer is exactly 0.0, not
                // minus infinity. A scale set to minus infinity therefore does not read back as
                // what was set.
                EXPECT_EQ(o.d[2], 0.0);
                EXPECT_NEAR(o.d[3], -6.0206, 1e-4);
            }),
        getManyCase(
            "GetAnalogAudioOutputScale", S::GetAnalogAudioOutputScale,
            {0xFFFFFFFFFFFFFFFF, 1, 2, 3},
            [](auto* i, Outputs& o) {
                // The all-ones reply is -1 as a signed number, and the logarithm of a negative
                // ratio is not a number, which is what the output must hold. The three null
                // outputs show that the remaining replies are skipped one by one.
                return GetAnalogAudioOutputScale(i, &o.d[0], nullptr, nullptr, nullptr);
            },
            [](const Outputs& o) { EXPECT_TRUE(std::isnan(o.d[0])); }),
        kPutCase("SetDigitalAudioInputScale", S::SetDigitalAudioInputScale, {255},
                 [](auto* i) { return SetDigitalAudioInputScale(i, 6.0); }),
        kPutCase("SetDigitalAudioOutputScale", S::SetDigitalAudioOutputScale, {64},
                 [](auto* i) { return SetDigitalAudioOutputScale(i, -6.0); }),
        {"GetDigitalAudioInputScale",
         [](auto* i, Outputs& o) { return GetDigitalAudioInputScale(i, &o.d[0]); },
         S::GetDigitalAudioInputScale,
         CallShape::readScalar,
         {},
         1,
         {},
         0,
         {0, {256}, {}, {}},
         [](const Outputs& o) { EXPECT_NEAR(o.d[0], 6.0206, 1e-4); },
         nullptr},
        {"GetDigitalAudioOutputScale without output",
         [](auto* i, Outputs&) { return GetDigitalAudioOutputScale(i, nullptr); },
         S::GetDigitalAudioOutputScale,
         CallShape::readScalar,
         {},
         1,
         {},
         0,
         {0, {128}, {}, {}},
         nullptr,
         nullptr},
        withInputs({"QuillmarshGetAudioInputDeviceUniqueID",
                    [](auto* i, Outputs& o) {
                        // The capacity decides how many bytes are requested, 40 here. A driver
                        // failure sets the length to 0, but a refusal for a missing instance
                        // leaves it at 40, so the two steps at the end of this row differ on
                        // purpose.
                        o.len = 40;
                        return QuillmarshGetAudioInputDeviceUniqueID(i, o.buf, &o.len);
                    },
                    S::GetAudioInputDeviceUniqueID,
                    CallShape::readStruct,
                    {},
                    0,
                    {},
                    40,
                    {0, {}, {}, {'i', 'd', 0}},
                    [](const Outputs& o) {
                        // The length becomes the number of bytes delivered, counting the
                        // terminating zero: 'i', 'd' and 0 make 3.
                        EXPECT_EQ(o.len, 3u);
                        EXPECT_EQ(o.buf[1], 'd');
                    },
                    [](Outputs& o) { o.len = 0; }},
                   [](Outputs& o) { o.len = 40; }),
        withInputs({"QuillmarshGetAudioOutputDeviceUniqueID",
                    [](auto* i, Outputs& o) {
                        // Here the reply is as long as the capacity, so the length stays 8. This
                        // covers the full-buffer edge that the row before does not reach.
                        o.len = 8;
                        return QuillmarshGetAudioOutputDeviceUniqueID(i, o.buf, &o.len);
                    },
                    S::GetAudioOutputDeviceUniqueID,
                    CallShape::readStruct,
                    {},
                    0,
                    {},
                    8,
                    {0, {}, {}, ramp(8)},
                    [](const Outputs& o) { EXPECT_EQ(o.len, 8u); },
                    [](Outputs& o) { o.len = 0; }},
                   [](Outputs& o) { o.len = 8; }),
    };
}

std::vector<Case> maintenanceCases() {
    // The expected record in the order it is sent. The call passes 0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD,
    // so the two middle values change places on the way.
    EEPROMProgrammingRec program{0xAAAA, 0xCCCC, 0xBBBB, 0xDDDD};
    // Static because several lambdas in the last rows read it without a capture when they run. The
    // fill below repeats each time this function is called and writes the same bytes, so calling
    // allCases more than once does no harm.
    static OEMPromSegmentRec written;
    std::memcpy(written.bytes, ramp(48, 3).data(), 48);
    // Longer than the 64-byte limit of one serial transfer, so the capped rows have real bytes
    // beyond the cut. The first three are non-zero and the others are 0.
    static const uint8_t kHundred[100] = {1, 2, 3};
    SerialInterruptDataRec writeRequest{};
    // The count in the request is the capped one: the caller asks for 100 bytes and the record
    // must say 64.
    writeRequest.count = 64;
    writeRequest.value = 0x77;
    std::memcpy(writeRequest.data, kHundred, 64);
    SerialInterruptDataRec readAnswer{};
    // The answer claims 20 bytes while the caller allows 10, which forces the call to take the
    // smaller number.
    readAnswer.count = 20;
    readAnswer.value = 0x99;
    // All 64 data bytes are filled, not just the 20 that are counted, so copying too much would
    // put recognisable bytes after the allowed ten.
    std::memcpy(readAnswer.data, ramp(64).data(), 64);
    // SerialRead with a size of 100 requests 64 bytes and reports the 10 that arrived. SerialWrite
    // is given 0xFFFFFFFF, and the limit has to apply before the source is read: only the first 64
    // bytes of the array are sent, and a copy of the full size would run past its end.
    // ReadBridgeConfigurationSpaceByte stores 0x34 from 0x1234, while GetDriverAttribute has a
    // 64-bit output and keeps its value whole.
    return {
        kCallCase("FreePersistentDMATransactionsInTask", S::FreePersistentDMATransactionsInTask,
                  [](auto* i) { return FreePersistentDMATransactionsInTask(i); }),
        kCallCase("SerialClose", S::SerialClose, [](auto* i) { return SerialClose(i); }),
        {"SerialRead caps at 64",
         [](auto* i, Outputs& o) { return SerialRead(i, o.buf, 100, &o.u[0]); },
         S::SerialRead,
         CallShape::readStruct,
         {},
         0,
         {},
         64,
         {0, {}, {}, ramp(10)},
         [](const Outputs& o) { EXPECT_EQ(o.u[0], 10u); },
         nullptr},
        {"SerialWrite caps at 64",
         [](auto* i, Outputs& o) { return SerialWrite(i, kHundred, 0xFFFFFFFF, o.buf); },
         S::SerialWrite,
         CallShape::writeStructReadStruct,
         {},
         0,
         std::vector<uint8_t>(kHundred, kHundred + 64),
         4,
         {0, {}, {}, {1, 2, 3, 4}},
         [](const Outputs& o) { EXPECT_EQ(o.buf[3], 4); },
         nullptr},
        {"SerialReadWithInterrupt delivers at most the maximum",
         [](auto* i, Outputs& o) {
             // The request is the maximum alone, as 4 bytes. The answer is always asked for at
             // full size: a 4-byte count, a 4-byte value and 64 data bytes make 72.
             return SerialReadWithInterrupt(i, o.buf, 10, &o.u[0], &o.u[1]);
         },
         S::SerialReadWithInterrupt,
         CallShape::writeStructReadStruct,
         {},
         0,
         bytesOf(uint32_t{10}),
         72,
         {0, {}, {}, bytesOf(readAnswer)},
         [](const Outputs& o) {
             // The smaller of the 20 bytes announced and the 10 allowed.
             EXPECT_EQ(o.u[0], 10u);
             EXPECT_EQ(o.u[1], 0x99u);
             EXPECT_EQ(std::vector<uint8_t>(o.buf, o.buf + 10), ramp(10));
             // The first byte past the maximum must still hold the fill pattern, which shows that
             // the call kept within the caller's buffer.
             EXPECT_EQ(o.buf[10], 0xA5);
         },
         nullptr},
        {"SerialWriteWithInterrupt caps at 64",
         [](auto* i, Outputs& o) {
             // The length 100 is cut to 64 both in the count field and in the data copied. 0x77
             // goes into the record's value field, and the 4-byte reply lands in the buffer.
             return SerialWriteWithInterrupt(i, kHundred, 100, o.buf, 0x77);
         },
         S::SerialWriteWithInterrupt,
         CallShape::writeStructReadStruct,
         {},
         0,
         bytesOf(writeRequest),
         4,
         {0, {}, {}, {5, 6, 7, 8}},
         [](const Outputs& o) { EXPECT_EQ(o.buf[0], 5); },
         nullptr},
        kCallCase("VerifyPellorinDeviceIdentificationEEPROMisProgrammed",
                  S::VerifyEEPROMisProgrammed,
                  [](auto* i) { return VerifyPellorinDeviceIdentificationEEPROMisProgrammed(i); }),
        {"ProgramPellorinDeviceIdentificationEEPROM sends a, c, b, d",
         [](auto* i, Outputs&) {
             return ProgramPellorinDeviceIdentificationEEPROM(i, 0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD);
         },
         S::ProgramEEPROM,
         CallShape::writeStruct,
         {},
         0,
         bytesOf(program),
         0,
         {},
         nullptr,
         nullptr},
        getManyCase(
            "GetPellorinDeviceIdentificationEEPROMProgrammingStatus",
            S::GetDeviceIdentificationEEPROMProgrammingStatus, {0x100000003, 0x100000000, 0},
            [](auto* i, Outputs& o) {
                // One call mixes both narrowing rules: the first value goes to a 32-bit output and
                // the other two go to booleans.
                return GetPellorinDeviceIdentificationEEPROMProgrammingStatus(i, &o.u[0], &o.b[0],
                                                                              &o.b[1]);
            },
            [](const Outputs& o) {
                // 0x100000003 is cut to 3, but 0x100000000 on the next line counts as true, since
                // a boolean looks at all 64 bits.
                EXPECT_EQ(o.u[0], 3u);
                EXPECT_TRUE(o.b[0]);
                EXPECT_FALSE(o.b[1]);
            }),
        {"ReadBridgeConfigurationSpaceByte keeps the low byte",
         [](auto* i, Outputs& o) { return ReadBridgeConfigurationSpaceByte(i, 0x40, &o.u[0]); },
         S::ReadBridgeConfigurationSpaceByte,
         CallShape::writeScalarReadScalar,
         {0x40},
         1,
         {},
         0,
         {0, {0x1234}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u[0], 0x34u); },
         nullptr},
        kCallCase("DownloadDVIOutputGammaTablesToEEPROM", S::DownloadDVIOutputGammaTablesToEEPROM,
                  [](auto* i) { return DownloadDVIOutputGammaTablesToEEPROM(i); }),
        getManyCase(
            "GetDVIOutputForceEDIDOverride", S::GetDVIOutputForceEDIDOverride, {2, 0x100000005},
            [](auto* i, Outputs& o) { return GetDVIOutputForceEDIDOverride(i, &o.b[0], &o.u[0]); },
            [](const Outputs& o) {
                // Any non-zero reply, here 2, is true. The second reply, 0x100000005, goes to a
                // 32-bit output and becomes 5.
                EXPECT_TRUE(o.b[0]);
                EXPECT_EQ(o.u[0], 5u);
            }),
        kPutCase("SetDVIOutputForceEDIDOverride of byte 5", S::SetDVIOutputForceEDIDOverride,
                 {1, 0xFFFFFFFF},
                 [](auto* i) {
                     // Converting 5 to bool gives true, sent as 1, and the unsigned 0xFFFFFFFF is
                     // widened without a sign.
                     return SetDVIOutputForceEDIDOverride(i, static_cast<bool>(5), 0xFFFFFFFF);
                 }),
        {"WriteOEMPromSegment",
         [](auto* i, Outputs&) { return WriteOEMPromSegment(i, &written); },
         S::WriteOEMPromSegment,
         CallShape::writeStruct,
         {},
         0,
         bytesOf(written),
         0,
         {},
         nullptr,
         nullptr},
        withInputs({"ReadOEMPromSegment replaces the segment",
                    [](auto* i, Outputs& o) {
                        // The segment is both request and result: its 48 bytes are sent as they
                        // stand, and the 48-byte reply then overwrites them. On a driver failure
                        // the caller's original content must survive, so both steps at the end of
                        // the row restore it to the expected copy.
                        o.segment = written;
                        return ReadOEMPromSegment(i, &o.segment);
                    },
                    S::ReadOEMPromSegment,
                    CallShape::writeStructReadStruct,
                    {},
                    0,
                    bytesOf(written),
                    48,
                    {0, {}, {}, ramp(48, 9)},
                    [](const Outputs& o) { EXPECT_EQ(bytesOf(o.segment), ramp(48, 9)); },
                    [](Outputs& o) { o.segment = written; }},
                   [](Outputs& o) { o.segment = written; }),
        kCallCase("ForceDeviceToUSB2", S::ForceDeviceToUSB2,
                  [](auto* i) { return ForceDeviceToUSB2(i); }),
        kPutCase("SetDriverAttribute", S::SetDriverAttribute, {0xFFFFFFFF, 0x8000000000000000},
                 [](auto* i) { return SetDriverAttribute(i, 0xFFFFFFFF, 0x8000000000000000); }),
        {"GetDriverAttribute keeps all 64 bits",
         [](auto* i, Outputs& o) { return GetDriverAttribute(i, 3, &o.x[0]); },
         S::GetDriverAttribute,
         CallShape::writeScalarReadScalar,
         {3},
         1,
         {},
         0,
         {0, {0xFFFFFFFF00000001}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.x[0], 0xFFFFFFFF00000001u); },
         nullptr},
    };
}

// Gathers the families into one list, used both for the parameterised tests and for the scalar
// count test. A family that is not named in the loop below is never run, and nothing reports its
// absence.
std::vector<Case> allCases() {
    std::vector<Case> all;
    for (auto family : {keyingCases, deviceInfoCases, settingCases, deltaCases, signalCases,
                        videoInputCases, audioCases, maintenanceCases}) {
        // The vector returned by the call lives until the loop ends, so its rows can be taken by
        // reference and moved out instead of copied.
        for (Case& c : family()) {
            all.push_back(std::move(c));
        }
    }
    return all;
}

class DriverCalls : public CallCaseTest<Case, Outputs> {};

TEST_P(DriverCalls, SendsWhatTheMethodTakesAndStoresTheReply) {
    expectSentAndStored();
}

// Covers the checks made before anything reaches the driver. Each row is invoked directly with a
// null instance and then with an instance that has no proxy.
TEST_P(DriverCalls, MissingInstanceOrProxyIsRefusedUnsent) {
    const Case& c = GetParam();
    // The empty braces clear the record, so its proxy is null while the instance pointer itself is
    // valid.
    PellorinInstanceRec withoutProxy{};
    // The driver-attribute calls answer a missing instance with kIOReturnDeviceError.
    const bool attribute =
        c.selector == S::SetDriverAttribute || c.selector == S::GetDriverAttribute;
    for (PellorinInstanceRec* target :
         {static_cast<PellorinInstanceRec*>(nullptr), &withoutProxy}) {
        // Fresh pattern for each target, so that a write made during the first call cannot hide or
        // imitate one made during the second.
        Outputs o = patterned<Outputs>();
        // The exception needs both conditions. The attribute calls given an instance without a
        // proxy still answer kIOReturnBadArgument, like all the others.
        const IOReturn expected =
            attribute && !target ? kIOReturnDeviceError : kIOReturnBadArgument;
        EXPECT_EQ(c.invoke(target, o), expected);
        Outputs untouched = patterned<Outputs>();
        // Only inputs is applied here, not afterFailure. A refused call writes nothing, so even
        // the functions that clear their output on a driver failure must leave it patterned.
        if (c.inputs) {
            c.inputs(untouched);
        }
        // Comparing the whole record catches a write to any output, including ones that the
        // function was never given.
        EXPECT_EQ(std::memcmp(&o, &untouched, sizeof o), 0);
    }
    // Checked once after both targets: neither attempt may have reached the recording proxy.
    EXPECT_TRUE(proxy_.calls.empty());
}

TEST_P(DriverCalls, DriverFailureIsPassedOn) {
    const Case& c = GetParam();
    const Outputs o = runRefused();
    Outputs expected = patterned<Outputs>();
    // The inputs step is not applied in this test. A row whose invocation stores something first
    // must therefore repeat that store in afterFailure, as the flushed frames row does with its
    // length of 16, or the comparison fails. A row with no step expects the plain pattern.
    if (c.afterFailure) {
        c.afterFailure(expected);
    }
    EXPECT_EQ(std::memcmp(&o, &expected, sizeof o), 0);
}

// The rows are built once here, when the tests are registered, and each becomes a separate test
// under every TEST_P of the fixture. The test names come from the row names, and the framework
// demands that they be unique within the suite, so a second row for the same function needs a
// distinguishing suffix.
INSTANTIATE_TEST_SUITE_P(AllFamilies, DriverCalls, testing::ValuesIn(allCases()),
                         caseTestName<Case>);

// A reply with one scalar fewer than asked fails with kIOReturnError; outputs written only on
// success stay as they were.
TEST(DriverCallCounts, WrongNumberOfScalarsIsAnError) {
    // The predicate is true for rows without an afterFailure step, which are those expected to
    // leave their outputs untouched. Rows that clear or preset an output carry a step and are
    // answered with false.
    expectShortRepliesFail<Outputs>(allCases(), [](const Case& c) { return !c.afterFailure; });
}

}  // namespace
