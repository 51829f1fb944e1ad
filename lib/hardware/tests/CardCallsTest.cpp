// The keying, device information, settings, capture, serial and identification-memory calls
// against the virtual card: sequences as the programs run them, settings read back, blocking
// waits released by an event and by an abort from another thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "../src/DeviceTable.h"
#include "SimCardFixture.h"
#include "hardware/Audio.h"
#include "hardware/DeviceInfo.h"
#include "hardware/HardwareUserlandAccess.h"
#include "hardware/Keying.h"
#include "hardware/Maintenance.h"
#include "hardware/PixelFormats.h"
#include "hardware/SignalSettings.h"
#include "hardware/VideoInput.h"

using S = CardSelector;

namespace {

using namespace std::chrono_literals;

// Gives each test a virtual card and an open connection to it. Tests act through instance_, as a
// program would, and look at card_ to see what arrived on the other side.
class CardCalls : public SimCardTest {
protected:
    PellorinInstanceRec* instance_ = nullptr;
    qmh::pellorinsim::SimCard* card_ = nullptr;

    // Publishing comes first, because connecting needs a card to find. The ASSERT leaves only this
    // helper when it fails. card_ is the address of the object publish returns, and the fixture
    // does not free it.
    void open(uint32_t deviceID = 1) {
        card_ = &publish(0, deviceID);
        ASSERT_TRUE(ConnectToDriverCore(&instance_, nullptr));
    }
    // A model the converter layer looks for.
    void SetUp() override { open(26); }
    void TearDown() override {
        // The connection is closed before the base fixture takes its own state down, the reverse
        // of the order in which they were set up.
        CloseDriverConnectionCore(instance_);
        SimCardTest::TearDown();
    }
};

TEST_F(CardCalls, KeyingSequencesReachTheBlender) {
    // External key in manual mode.
    ASSERT_EQ(SetAlphaBlendModeOff(instance_), kIOReturnSuccess);
    // Mode 1 is the external key and mode 0, used further down, the internal one. The level is set
    // after the mode, and the card must then report both.
    ASSERT_EQ(SetAlphaBlendModeOn(instance_, 1), kIOReturnSuccess);
    ASSERT_EQ(SetGlobalAlphaLevel(instance_, 200), kIOReturnSuccess);
    // A copy of the card's state at this moment. It does not follow later calls, so it is fetched
    // again after each change that is checked.
    qmh::pellorinsim::BlendState blend = card_->blend();
    EXPECT_TRUE(blend.on);
    EXPECT_EQ(blend.mode, 1u);
    EXPECT_EQ(blend.level, 200u);

    // Automatic blend on, then stopped.
    ASSERT_EQ(SetAutoBlendSettings(instance_, 15, 50, 75, 1), kIOReturnSuccess);
    // The arguments 15, 50 and 75 must land in the transition, on and off fields in that order.
    // Three different numbers make a mix-up visible.
    blend = card_->blend();
    EXPECT_TRUE(blend.autoBlend);
    EXPECT_EQ(blend.autoTransition, 15u);
    EXPECT_EQ(blend.autoOn, 50u);
    EXPECT_EQ(blend.autoOff, 75u);
    // All zeros end the automatic blend. The key itself is switched off separately, by
    // SetAlphaBlendModeOff.
    ASSERT_EQ(SetAutoBlendSettings(instance_, 0, 0, 0, 0), kIOReturnSuccess);
    EXPECT_FALSE(card_->blend().autoBlend);

    // Internal key, ramped up and down by hand.
    ASSERT_EQ(SetAlphaBlendModeOff(instance_), kIOReturnSuccess);
    ASSERT_EQ(SetAlphaBlendModeOn(instance_, 0), kIOReturnSuccess);
    // The ramp length arrives as the transition, and the direction is a flag of its own. The ramp
    // down therefore has to clear rampUp, which is checked after it.
    ASSERT_EQ(PerformBlendRampUp(instance_, 10), kIOReturnSuccess);
    blend = card_->blend();
    EXPECT_EQ(blend.mode, 0u);
    EXPECT_TRUE(blend.rampUp);
    EXPECT_EQ(blend.transition, 10u);
    ASSERT_EQ(PerformBlendRampDown(instance_, 12), kIOReturnSuccess);
    EXPECT_FALSE(card_->blend().rampUp);

    // Key off.
    ASSERT_EQ(SetAlphaBlendModeOff(instance_), kIOReturnSuccess);
    EXPECT_FALSE(card_->blend().on);

    // Multicamera mix and API notifications pass through the card.
    EXPECT_EQ(SetMulticameraMixParameters(instance_, 1, 2, 0xFF, 4), kIOReturnSuccess);
    uint8_t stopped = 0;
    EXPECT_EQ(StopMulticameraAutoTransition(instance_, &stopped), kIOReturnSuccess);
    APINotificationRec posted{}, read{};
    // A pattern other than the zeros in the record being read into, so the comparison fails if the
    // read delivers nothing.
    std::memset(posted.bytes, 0x5C, sizeof posted.bytes);
    ASSERT_EQ(PostAPINotification(instance_, &posted), kIOReturnSuccess);
    ASSERT_EQ(GetAPINotification(instance_, &read), kIOReturnSuccess);
    EXPECT_EQ(std::memcmp(&posted, &read, sizeof read), 0);
}

// One setting written through the library and read back through it.
struct RoundTrip {
    const char* name;
    // The setter holds its test value inside the lambda, so one table can cover settings with
    // different numbers and types of arguments.
    std::function<IOReturn(PellorinInstanceRec*)> set;
    // Returns the value as text. This lets booleans, signed and unsigned numbers and groups of
    // several outputs share one comparison with `expected`.
    std::function<IOReturn(PellorinInstanceRec*, std::string*)> get;
    std::string expected;
};

// Wraps a getter with a single output. T is deduced from the function's signature, so it serves
// bool getters as well as 32-bit ones; std::to_string prints true as "1".
template <class T>
std::function<IOReturn(PellorinInstanceRec*, std::string*)> getU32(
    IOReturn (*f)(PellorinInstanceRec*, T*)) {
    // The function pointer is captured by value because the returned lambda outlives this call.
    // `v` starts at zero, so a getter that stores nothing yields "0" and not a stray value.
    return [f](PellorinInstanceRec* i, std::string* out) {
        T v{};
        const IOReturn s = f(i, &v);
        *out = std::to_string(v);
        return s;
    };
}

TEST_F(CardCalls, SettingsReadBackWhatWasWritten) {
    // 1D tables of 1024 16-bit entries; the 3D table 17^3 RGB entries of 16 bits.
    std::vector<std::vector<uint8_t>> tables = {std::vector<uint8_t>(17 * 17 * 17 * 6),
                                                std::vector<uint8_t>(2048),
                                                std::vector<uint8_t>(2048)};
    // The rows run from top to bottom on one card, and a setting stays in force for the rows after
    // it. The table lambdas refer to `tables` by reference, which works because it lives until the
    // end of the test.
    const RoundTrip trips[] = {
        {"audio input source", [](auto* i) { return SetAudioInputSource(i, 3); },
         getU32(GetAudioInputSource), "3"},
        {"output flags", [](auto* i) { return SetAnalogueVideoOutputFlags(i, 0xFFFFFFFF); },
         getU32(GetAnalogueVideoOutputFlags), "4294967295"},
        {"input format", [](auto* i) { return SetVideoInputFormat(i, 7); },
         getU32(GetVideoInputFormat), "7"},
        {"input flags", [](auto* i) { return SetAnalogueVideoInputFlags(i, 9); },
         getU32(GetAnalogueVideoInputFlags), "9"},
        {"antialias", [](auto* i) { return EnableAnalogueVideoInputAntialiasFilter(i, true); },
         getU32(IsAnalogueVideoInputAntialiasFilterEnabled), "1"},
        {"pulldown", [](auto* i) { return SetHDTVPulldownOnOutput(i, true); },
         getU32(GetHDTVPulldownOnOutput), "1"},
        {"black during capture", [](auto* i) { return SetBlackVideoOutputDuringCapture(i, true); },
         getU32(GetBlackVideoOutputDuringCapture), "1"},
        {"reference", [](auto* i) { return SetAFrameInputReference(i, 2); },
         getU32(GetAFrameInputReference), "2"},
        {"genlock", [](auto* i) { return SetGenlockTimingOffset(i, 1234); },
         getU32(GetGenlockTimingOffset), "1234"},
        {"clock", [](auto* i) { return SetClockTimingAdjustment(i, 77); },
         getU32(GetClockTimingAdjustment), "77"},
        {"fan", [](auto* i) { return SetLowSpeedFanOperation(i, true); },
         getU32(GetLowSpeedFanOperation), "1"},
        {"down-conversion", [](auto* i) { return SetVideoOutputDownconversionMode(i, 2); },
         getU32(GetVideoOutputDownconversionMode), "2"},
        {"down-conversion analogue",
         [](auto* i) { return SetVideoOutputDownconversionOnAnalogOutput(i, true); },
         getU32(GetVideoOutputDownconversionOnAnalogOutput), "1"},
        {"HDMI conversion", [](auto* i) { return SetVideoOutputConversionOnHDMI(i, true); },
         getU32(GetVideoOutputConversionOnHDMI), "1"},
        {"input down-conversion", [](auto* i) { return SetVideoInputDownconversionMode(i, 1); },
         getU32(GetVideoInputDownconversionMode), "1"},
        {"single field", [](auto* i) { return SetSingleFieldOutputForSynchronousFrames(i, true); },
         getU32(GetSingleFieldOutputForSynchronousFrames), "1"},
        {"3D packing", [](auto* i) { return Set3dPackingFormat(i, 4); }, getU32(Get3dPackingFormat),
         "4"},
        {"consumer levels", [](auto* i) { return SetAnalogAudioConsumerLevels(i, true); },
         getU32(GetAnalogAudioConsumerLevels), "1"},
        {"bypass", [](auto* i) { return SetBypassState(i, 1); }, getU32(GetBypassState), "1"},
        {"rx tx swap", [](auto* i) { return SerialSetRxTxSwapState(i, true); },
         getU32(SerialGetRxTxSwapState), "1"},
        {"blue only", [](auto* i) { return SetDVIOutputBlueOnly(i, true); },
         getU32(GetDVIOutputBlueOnly), "1"},
        {"interlace simulation", [](auto* i) { return SetDVIOutputInterlaceSimulation(i, true); },
         getU32(GetDVIOutputInterlaceSimulation), "1"},
        {"illegal YUV", [](auto* i) { return SetDVIOutputScaleIllegalYUV(i, true); },
         getU32(GetDVIOutputScaleIllegalYUV), "1"},
        {"SD scaling", [](auto* i) { return SetDVIOutputSDScaling(i, 3); },
         getU32(GetDVIOutputSDScaling), "3"},
        {"fit screen", [](auto* i) { return SetDVIOutputScaleToFitScreen(i, true); },
         getU32(GetDVIOutputScaleToFitScreen), "1"},
        {"idle output", [](auto* i) { return SetPellorinIdleVideoOutputOperation(i, 2); },
         getU32(GetPellorinIdleVideoOutputOperation), "2"},
        {"composite output deltas",
         [](auto* i) { return SetCompositeAnalogueOutputGainDelta(i, -2, 3); },
         [](auto* i, std::string* out) {
             // The getter returns the signed delta in an unsigned variable. The cast back to
             // int32_t turns 4294967294 into -2; the second delta is positive and needs none.
             uint32_t a = 0, b = 0;
             const IOReturn s = GetCompositeAnalogueOutputGainDelta(i, &a, &b);
             *out = std::to_string(int32_t(a)) + " " + std::to_string(b);
             return s;
         },
         "-2 3"},
        {"component input deltas",
         [](auto* i) { return SetComponentAnalogueInputGainDelta(i, INT32_MIN, 0, -1); },
         [](auto* i, std::string* out) {
             // INT32_MIN and -1 are the extremes of the bit pattern, 0x80000000 and 0xFFFFFFFF.
             // Both have to survive the way to the card and back without being clipped.
             uint32_t a = 0, b = 0, c = 0;
             const IOReturn s = GetComponentAnalogueInputGainDelta(i, &a, &b, &c);
             *out = std::to_string(int32_t(a)) + " " + std::to_string(b) + " " +
                    std::to_string(int32_t(c));
             return s;
         },
         "-2147483648 0 -1"},
        {"4:4:4 and 3 Gb/s", [](auto* i) { return Set444And3GbpsOutputState(i, true, false); },
         [](auto* i, std::string* out) {
             // The starting values are the opposite of what is expected, so outputs left unwritten
             // would read "01" and fail against "10".
             bool a = false, b = true;
             const IOReturn s = Get444And3GbpsOutputState(i, &a, &b);
             *out = std::to_string(a) + std::to_string(b);
             return s;
         },
         "10"},
        {"progressive", [](auto* i) { return SetForceProgressiveVideo(i, false, true); },
         [](auto* i, std::string* out) {
             // Again the opposite of the expected "01", so both flags must really be stored, and
             // in the right order.
             bool a = true, b = false;
             const IOReturn s = GetForceProgressiveVideo(i, &a, &b);
             *out = std::to_string(a) + std::to_string(b);
             return s;
         },
         "01"},
        {"VANC lines", [](auto* i) { return SetCaptureVANCLines(i, 9, 10, 11); },
         [](auto* i, std::string* out) {
             // The three numbers are joined without separators: 9, 10 and 11 become "91011".
             uint32_t a = 0, b = 0, c = 0;
             const IOReturn s = GetCaptureVANCLines(i, &a, &b, &c);
             *out = std::to_string(a) + std::to_string(b) + std::to_string(c);
             return s;
         },
         "91011"},
        {"raw analogue input gains",
         [](auto* i) { return SetRawAnalogAudioInputScale(i, -1, 0, 128, INT32_MAX); },
         [](auto* i, std::string* out) {
             // The raw gains pass through without conversion or range limit, from -1 up to
             // INT32_MAX. The decibel calls below work on the same kind of four-channel set.
             int32_t g[4] = {};
             const IOReturn s = GetRawAnalogAudioInputScale(i, &g[0], &g[1], &g[2], &g[3]);
             *out = std::to_string(g[0]) + " " + std::to_string(g[1]) + " " + std::to_string(g[2]) +
                    " " + std::to_string(g[3]);
             return s;
         },
         "-1 0 128 2147483647"},
        {"analogue output gains in decibels",
         [](auto* i) { return SetAnalogAudioOutputScale(i, 0, 6, -6, -40); },
         [](auto* i, std::string* out) {
             // The gains are set in decibels and read back raw, where 0 dB is 128. 6 dB is 128 *
             // 1.995 = 255.4, stored as 255; -6 dB is 64.15, stored as 64; -40 dB is 1.28, stored
             // as 1.
             int32_t g[4] = {};
             const IOReturn s = GetRawAnalogAudioOutputScale(i, &g[0], &g[1], &g[2], &g[3]);
             double d1 = 0;
             // Reads one channel back in decibels and passes null for the others. The raw value is
             // a whole number, so 6 dB does not return exactly: 20 * log10(255 / 128) is 5.987,
             // printed in thousandths as 5987.
             GetAnalogAudioOutputScale(i, nullptr, &d1, nullptr, nullptr);
             *out = std::to_string(g[0]) + " " + std::to_string(g[1]) + " " + std::to_string(g[2]) +
                    " " + std::to_string(g[3]) + " " + std::to_string(std::lround(d1 * 1000));
             return s;
         },
         "128 255 64 1 5987"},
        {"digital input gain", [](auto* i) { return SetDigitalAudioInputScale(i, -6); },
         [](auto* i, std::string* out) {
             // -6 dB comes back as -6.021, the decibel value of exactly one half, because the
             // stored gain is a whole number. Printing rounded thousandths avoids comparing
             // floating-point values directly.
             double d = 0;
             const IOReturn s = GetDigitalAudioInputScale(i, &d);
             *out = std::to_string(std::lround(d * 1000));
             return s;
         },
         "-6021"},
        {"EDID override", [](auto* i) { return SetDVIOutputForceEDIDOverride(i, true, 42); },
         [](auto* i, std::string* out) {
             // Two outputs of different types, the switch and its number, are checked together.
             // Both start at values other than the expected ones.
             bool on = false;
             uint32_t v = 0;
             const IOReturn s = GetDVIOutputForceEDIDOverride(i, &on, &v);
             *out = std::to_string(on) + " " + std::to_string(v);
             return s;
         },
         "1 42"},
        {"configuration register",
         [](auto* i) { return WriteConfigurationRegister(i, 0, 0x10, 0xCAFE); },
         [](auto* i, std::string* out) {
             // The expected text is decimal: 0xCAFE is 51966. The read uses the same two address
             // arguments as the write.
             uint32_t v = 0;
             const IOReturn s = ReadConfigurationRegister(i, 0, 0x10, &v);
             *out = std::to_string(v);
             return s;
         },
         "51966"},
        {"FPGA register", [](auto* i) { return WriteFPGARegister(i, 12, 0xBEEF); },
         [](auto* i, std::string* out) {
             // 0xBEEF is 48879 in decimal. Zero is the starting value, so the number must come
             // from the register.
             uint32_t v = 0;
             const IOReturn s = ReadFPGARegister(i, 12, &v);
             *out = std::to_string(v);
             return s;
         },
         "48879"},
        {"driver attribute", [](auto* i) { return SetDriverAttribute(i, 5, 0x123456789AB); },
         [](auto* i, std::string* out) {
             // The attribute is 64 bits wide, and 0x123456789AB does not fit in 32, so a value cut
             // on either leg would not match.
             uint64_t v = 0;
             const IOReturn s = GetDriverAttribute(i, 5, &v);
             *out = std::to_string(v);
             return s;
         },
         std::to_string(0x123456789ABull)},
        {"1D output table",
         [&tables](auto* i) {
             // The first buffer is the one sized for the 3D table, 17 * 17 * 17 * 6 = 29478 bytes.
             // A 1D table takes 2048 of them, so the same three buffers serve both rows.
             return Write1DVideoOutputLookupTable(i, true, tables[0].data(), tables[1].data(),
                                                  tables[2].data());
         },
         [&tables](auto* i, std::string* out) {
             // Starts false, so the expected "1" must have been stored by the read. The text
             // covers this switch and not the table contents.
             bool on = false;
             const IOReturn s = Read1DVideoOutputLookupTable(i, &on, tables[0].data(),
                                                             tables[1].data(), tables[2].data());
             *out = std::to_string(on);
             return s;
         },
         "1"},
        {"3D output table",
         [&tables](auto* i) {
             // One 3D table and one 1D table are passed here, so the large buffer has to come
             // first: the 3D table needs all 29478 bytes.
             return Write3DVideoOutputLookupTable(i, true, tables[0].data(), tables[1].data());
         },
         [&tables](auto* i, std::string* out) {
             bool on = false;
             const IOReturn s =
                 Read3DVideoOutputLookupTable(i, &on, tables[0].data(), tables[1].data());
             *out = std::to_string(on);
             return s;
         },
         "1"},
    };
    for (const RoundTrip& t : trips) {
        // Adds the row's name to any failure below, since every row fails at the same source
        // lines. A failed ASSERT ends the test, and later rows are then not run.
        SCOPED_TRACE(t.name);
        ASSERT_EQ(t.set(instance_), kIOReturnSuccess);
        std::string value;
        ASSERT_EQ(t.get(instance_, &value), kIOReturnSuccess);
        EXPECT_EQ(value, t.expected);
    }
    // The format queries compare with what was set.
    bool same = false;
    ASSERT_EQ(SetAnalogueVideoOutputFormat(instance_, 5), kIOReturnSuccess);
    // This getter does not return the format. It is given one and answers whether that is the one
    // set, so both a matching and a different format are tried.
    ASSERT_EQ(GetAnalogueVideoOutputFormat(instance_, 5, &same), kIOReturnSuccess);
    EXPECT_TRUE(same);
    ASSERT_EQ(GetAnalogueVideoOutputFormat(instance_, 6, &same), kIOReturnSuccess);
    EXPECT_FALSE(same);
    // The switched audio format is queried the same way. `same` was left false by the check
    // before, so true must be a new answer.
    ASSERT_EQ(SetSwitchedAudioOutputFormat(instance_, 2), kIOReturnSuccess);
    ASSERT_EQ(GetSwitchedAudioOutputFormat(instance_, 2, &same), kIOReturnSuccess);
    EXPECT_TRUE(same);
}

TEST_F(CardCalls, DeviceInformationNamesTheModel) {
    uint32_t info = 1, deviceID = 0, usable = 0, channels = 0;
    ASSERT_EQ(QuillmarshGetDeviceInfo(instance_, &info, &deviceID), kIOReturnSuccess);
    // The device ID that SetUp published, carried from the card through the driver call to the
    // caller.
    EXPECT_EQ(deviceID, 26u);
    const char* name = nullptr;
    ASSERT_EQ(GetModelName(instance_, &name), kIOReturnSuccess);
    // The name comes from the library's own device table, indexed by device ID, so the test
    // follows the table if the text there changes.
    EXPECT_STREQ(name, gQuillmarshDeviceTable[26].modelName);
    EXPECT_EQ(IsPellorinHardwareUsable(instance_, &usable), kIOReturnSuccess);
    EXPECT_NE(usable, 0u);
    EXPECT_EQ(QuillmarshGetNumSupportedAudioChannels(instance_, &channels), kIOReturnSuccess);
    EXPECT_EQ(channels, 16u);
    char description[kSerialPortDescriptionSize] = {};
    EXPECT_EQ(GetSerialPortDescription(instance_, description), kIOReturnSuccess);
    // For the firmware version, busy state and identifier the test requires success and does not
    // compare the values.
    uint32_t first = 0, second = 0, busy = 7, identifier = 0;
    EXPECT_EQ(GetPellorinFirmwareVersion(instance_, &first, &second), kIOReturnSuccess);
    EXPECT_EQ(GetPellorinDeviceBusyState(instance_, &busy), kIOReturnSuccess);
    EXPECT_EQ(GetPellorinPersistentIdentifier(instance_, &identifier), kIOReturnSuccess);
    EXPECT_EQ(ReinitialisePellorinHardware(instance_, false), kIOReturnSuccess);
    // Starts true so that the false expected below has to be written by the call.
    bool sandboxed = true;
    EXPECT_EQ(IsApplicationSandboxed(instance_, &sandboxed), kIOReturnSuccess);
    EXPECT_FALSE(sandboxed);
}

TEST_F(CardCalls, OutputTimestampFollowsTheRunningOutput) {
    // The counter and time stamp read below advance with the output's interrupts, so the output
    // has to be running first.
    ASSERT_EQ(HardwareVideoOutputOn(instance_, 0, 0), kIOReturnSuccess);
    uint32_t before = 0, after = 0;
    uint64_t stampBefore = 0, stampAfter = 0;
    // The last output is optional and left out here. OutputStampIsNeverTornWhileTheCardWritesIt
    // passes all three.
    ASSERT_EQ(GetCurrentVideoOutputInterruptTimestamp(instance_, &before, &stampBefore, nullptr),
              kIOReturnSuccess);
    // Polls until the counter has moved, instead of sleeping for a fixed time that would depend on
    // the frame rate and the load of the machine.
    do {
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(GetCurrentVideoOutputInterruptTimestamp(instance_, &after, &stampAfter, nullptr),
                  kIOReturnSuccess);
    } while (after == before);
    EXPECT_NE(after, before);
    EXPECT_GT(stampAfter, stampBefore);
    EXPECT_EQ(HardwareVideoOutputOff(instance_), kIOReturnSuccess);
}

TEST_F(CardCalls, WaitIsReleasedByAnEvent) {
    // An event reference is initialised, installed for a set of events, waited on and finally
    // disposed of. The order matters: waiting needs the installed events, and disposal comes after
    // the last use.
    PellorinEventRef holder = nullptr;
    ASSERT_EQ(InitialisePellorinEventRef(&holder), kIOReturnSuccess);
    ASSERT_EQ(
        InstallNotificationEvents(instance_, holder, qmh::pellorinsim::kEventVideoOutputInterrupt),
        kIOReturnSuccess);
    // Started after the events are installed, so the interrupts that release the wait occur while
    // the holder is already registered for them.
    ASSERT_EQ(HardwareVideoOutputOn(instance_, 0, 0), kIOReturnSuccess);
    uint32_t events = 0;
    EXPECT_EQ(WaitForNotificationEvents(instance_, holder, &events), kIOReturnSuccess);
    // One kind of event was installed, so the mask returned must be exactly that bit.
    EXPECT_EQ(events, qmh::pellorinsim::kEventVideoOutputInterrupt);
    EXPECT_EQ(HardwareVideoOutputOff(instance_), kIOReturnSuccess);
    DisposePellorinEventRef(holder);
}

TEST_F(CardCalls, WaitIsReleasedByAnAbortFromAnotherThread) {
    PellorinEventRef holder = nullptr;
    ASSERT_EQ(InitialisePellorinEventRef(&holder), kIOReturnSuccess);
    // Waits for serial data because this test never sends any. That leaves the abort as the thing
    // that ends the wait.
    ASSERT_EQ(InstallNotificationEvents(instance_, holder, qmh::pellorinsim::kEventSerialData),
              kIOReturnSuccess);
    // Atomic because the main thread reads it while the waiter is still running. status and events
    // are plain variables and are read after the join, which makes the waiter's writes visible.
    std::atomic<bool> returned{false};
    IOReturn status = kIOReturnSuccess;
    uint32_t events = 0xFFFF;
    std::thread waiter([&] {
        status = WaitForNotificationEvents(instance_, holder, &events);
        returned = true;
    });
    // Gives the waiter time to start and enter the wait. If it had returned by itself in that
    // time, the check that follows would catch it.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(AbortWaitForNotificationEvents(instance_, holder), kIOReturnSuccess);
    // Joined before status and events are looked at and before the holder is disposed of, since
    // the waiter uses all three.
    waiter.join();
    EXPECT_EQ(status, kIOReturnAborted);
    EXPECT_EQ(events, 0u);  // not meaningful after a failure; the typed form leaves 0
    DisposePellorinEventRef(holder);
}

TEST_F(CardCalls, CaptureReturnsFilledFramesAndFlushesTheRest) {
    constexpr uint32_t kMode = 19;  // 1280x720 at 60
    // The order a capture needs: choose the mode, ask for the buffer size, hand over buffers, then
    // switch the input on.
    ASSERT_EQ(HardwareSetVideoInputDisplayMode(instance_, kMode, qmhFormat8BitYUV, 0),
              kIOReturnSuccess);
    uint32_t mode = 0, size = 0;
    ASSERT_EQ(GetVideoInputDisplayMode(instance_, &mode), kIOReturnSuccess);
    EXPECT_EQ(mode, kMode);
    ASSERT_EQ(
        HardwareGetVideoInputFrameBufferSizeForMode(instance_, kMode, qmhFormat8BitYUV, 0, &size),
        kIOReturnSuccess);
    // 8-bit YUV takes two bytes a pixel, so a line of 1280 pixels has 2560 bytes and the frame
    // 2560 * 720 = 1843200.
    ASSERT_EQ(size, 2560u * 720);
    bool supported = false;
    EXPECT_EQ(DoesSupportVideoInputMode(instance_, kMode, qmhFormat8BitYUV, &supported),
              kIOReturnSuccess);
    EXPECT_TRUE(supported);
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(size, 0));
    for (uint8_t id = 0; id < 3; ++id) {
        ProvideInputFrameParamRec frame{};
        // The card gets a bare address and writes to it later. The vectors must therefore neither
        // be resized nor destroyed while the input may still fill them.
        frame.frameBuffer = reinterpret_cast<uintptr_t>(buffers[id].data());
        // The ids 20, 21 and 22 differ from the buffer indexes, so an index returned in place of
        // an id would be noticed.
        frame.frameID = uint8_t(20 + id);
        ASSERT_EQ(HardwareProvideFrameForVideoInput(instance_, &frame), kIOReturnSuccess);
    }
    ASSERT_EQ(HardwareVideoInputOn(instance_, 0), kIOReturnSuccess);
    uint8_t id = 0;
    uint32_t flags = 0, v8 = 0, v12 = 0, v128 = 0;
    uint64_t v16[3] = {}, v48 = 0;
    MulticamLineLayoutRec layout{};
    IOReturn status = kIOReturnError;
    // No frame is complete right after the start, and the call then fails instead of blocking. Any
    // status but success is taken as not yet, and the loop asks again after 2 ms.
    for (;;) {
        status = HardwareGetCompletedInputFrame(instance_, &id, &flags, &v8, &v12, &v128, v16, &v48,
                                                &layout, nullptr, nullptr);
        if (status == kIOReturnSuccess) {
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(status, kIOReturnSuccess);
    // Buffers are filled in the order they were provided, so the first one comes back first.
    EXPECT_EQ(id, 20);
    EXPECT_EQ(layout.rowBytes, 2560u);
    // A pointer into the caller's own buffer, 1843200 bytes from its start, just past the last
    // picture line.
    EXPECT_EQ(layout.firstLineBelowPicture, buffers[0].data() + 2560 * 720);
    // The card's moving ramp: line y, byte x holds x + y + the frame number.
    EXPECT_EQ(uint8_t(buffers[0][2560 + 5] - buffers[0][0]), 6);

    uint32_t inputCounter = 0;
    uint64_t inputStamp = 0;
    EXPECT_EQ(
        GetCurrentVideoInputInterruptTimestamp(instance_, &inputCounter, &inputStamp, nullptr),
        kIOReturnSuccess);
    EXPECT_GT(inputCounter, 0u);
    // The count passed with the tokens is the number of array elements, not bytes.
    const uint32_t tokens[2] = {1, 2};
    EXPECT_EQ(VideoInputSetAudioInputResyncToken(instance_, 2, tokens), kIOReturnSuccess);
    EXPECT_EQ(InsertVideoInputSyncMarker(instance_), kIOReturnSuccess);
    EXPECT_EQ(RecycleCompletedVideoInputFrames(instance_), kIOReturnSuccess);
    // Resetting the input gives up the buffers still queued. They can then be collected by id
    // through HardwareGetFlushedInputFrames.
    ASSERT_EQ(ResetVideoInput(instance_), kIOReturnSuccess);
    uint8_t flushed[16];
    // The capacity going in and the number of ids coming out, which is why the vector below is
    // built from `count` and not from the array's size.
    uint32_t count = sizeof flushed;
    ASSERT_EQ(HardwareGetFlushedInputFrames(instance_, flushed, &count), kIOReturnSuccess);
    // The frames not yet filled come back as flushed, the one taken back does not.
    const std::vector<uint8_t> ids(flushed, flushed + count);
    // 22 was the last buffer queued. Nothing is asserted about 21, because the input went on
    // running after the first frame and could have filled it by now.
    EXPECT_NE(std::find(ids.begin(), ids.end(), 22), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 20), ids.end());
    EXPECT_EQ(HardwareVideoInputOff(instance_), kIOReturnSuccess);
}

TEST_F(CardCalls, SerialPortMovesAtMost64BytesACall) {
    ASSERT_EQ(SerialOpen(instance_, 9600), kIOReturnSuccess);
    uint8_t hundred[100];
    for (int i = 0; i < 100; ++i) {
        // The values 1 to 100 contain no zero, so they cannot be confused with the zero-filled
        // buffer they are read into.
        hundred[i] = uint8_t(i + 1);
    }
    uint32_t written = 0;
    ASSERT_EQ(SerialWrite(instance_, hundred, sizeof hundred, &written), kIOReturnSuccess);
    // Success does not mean that everything was written. Of 100 bytes 64 were taken, and a caller
    // has to look at `written` and send the other 36 in a further call.
    EXPECT_EQ(written, 64u);
    uint8_t back[100] = {};
    uint32_t delivered = 0;
    // The virtual card returns what was written to the port. The read asks for 100 bytes and gets
    // the 64 that were accepted.
    ASSERT_EQ(SerialRead(instance_, back, sizeof back, &delivered), kIOReturnSuccess);
    ASSERT_EQ(delivered, 64u);
    EXPECT_EQ(std::memcmp(back, hundred, 64), 0);

    // The last argument travels with the data and is handed out by the matching read as `value`.
    ASSERT_EQ(SerialWriteWithInterrupt(instance_, "abc", 3, &written, 0x55), kIOReturnSuccess);
    char text[8] = {};
    uint32_t value = 0;
    // Reads two of the three bytes waiting. The array was zero-filled, so \"ab\" is terminated and
    // can be compared as a string.
    ASSERT_EQ(SerialReadWithInterrupt(instance_, text, 2, &delivered, &value), kIOReturnSuccess);
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(value, 0x55u);
    EXPECT_EQ(std::string(text), "ab");
    uint32_t interrupts = 0;
    EXPECT_EQ(SerialGetInterruptCount(instance_, &interrupts), kIOReturnSuccess);
    // A lower bound, since the exact number of interrupts the card raises for these transfers is
    // not part of what is tested.
    EXPECT_GE(interrupts, 1u);
    EXPECT_EQ(SerialClose(instance_), kIOReturnSuccess);
}

TEST_F(CardCalls, IdentificationMemoryAndPromSegmentsAreKept) {
    uint32_t status = 9;
    bool programmed = true, verified = true;
    // This first query checks that the status can be read before any programming. The outputs are
    // compared after the second one.
    ASSERT_EQ(GetPellorinDeviceIdentificationEEPROMProgrammingStatus(instance_, &status,
                                                                     &programmed, &verified),
              kIOReturnSuccess);
    // Programming comes before the verification and the second status query, both of which report
    // on its result.
    ASSERT_EQ(ProgramPellorinDeviceIdentificationEEPROM(instance_, 1, 2, 3, 4), kIOReturnSuccess);
    EXPECT_EQ(VerifyPellorinDeviceIdentificationEEPROMisProgrammed(instance_), kIOReturnSuccess);
    ASSERT_EQ(GetPellorinDeviceIdentificationEEPROMProgrammingStatus(instance_, &status,
                                                                     &programmed, &verified),
              kIOReturnSuccess);
    EXPECT_TRUE(programmed);

    OEMPromSegmentRec segment{};
    // The first byte selects the segment, and the data starts at byte 4. Bytes 1 to 3 stay zero.
    segment.bytes[0] = 2;
    for (int i = 4; i < 48; ++i) {
        // The data runs 12, 15, 18 up to 141 at byte 47, so a segment returned at a shifted
        // position would not compare equal.
        segment.bytes[i] = uint8_t(i * 3);
    }
    ASSERT_EQ(WriteOEMPromSegment(instance_, &segment), kIOReturnSuccess);
    OEMPromSegmentRec read{};
    // The record is input as well as output: the segment number has to be filled in before the
    // call, and the card's data is returned in the same record.
    read.bytes[0] = 2;
    ASSERT_EQ(ReadOEMPromSegment(instance_, &read), kIOReturnSuccess);
    EXPECT_EQ(std::memcmp(&read, &segment, sizeof read), 0);

    uint32_t byte = 0;
    EXPECT_EQ(ReadBridgeConfigurationSpaceByte(instance_, 0, &byte), kIOReturnSuccess);
    // The byte is delivered in a 32-bit variable, so the upper 24 bits must be clear.
    EXPECT_LE(byte, 0xFFu);
    EXPECT_EQ(FreePersistentDMATransactionsInTask(instance_), kIOReturnSuccess);
    EXPECT_EQ(DownloadDVIOutputGammaTablesToEEPROM(instance_), kIOReturnSuccess);
}

// 16 channels of 32-bit samples.
constexpr uint32_t kAudioFrameBytes = 16 * 4;
// What a wait for an audio interrupt returns once the output has been stopped.
constexpr IOReturn kNotReady = IOReturn(0xE00002D8u);

TEST_F(CardCalls, AudioOutputRingDrainsAtTheInterrupts) {
    ASSERT_EQ(AudioOutputStart(instance_, 0, 0, 0, 0, 0), kIOReturnSuccess);
    // A second start without a stop in between is refused, and the running output carries on, as
    // the writes below show.
    EXPECT_EQ(AudioOutputStart(instance_, 0, 0, 0, 0, 0), kIOReturnBusy);
    // More than the ring holds: the card takes what fits and says how much.
    std::vector<uint8_t> samples(2 << 20, 0x5A);
    uint32_t accepted = 0;
    // Taken before the write, so the elapsed time computed later is never less than the time the
    // samples had to play. This keeps the lower bound below on the tolerant side.
    const auto written = std::chrono::steady_clock::now();
    ASSERT_EQ(AudioOutputWriteSamples(instance_, 0, samples.data(), uint32_t(samples.size()), 0,
                                      &accepted, 0),
              kIOReturnSuccess);
    // Of the 2 MiB offered, 1 MiB is accepted. At 64 bytes for 16 channels this is 16384 sample
    // frames.
    EXPECT_EQ(accepted, 1u << 20);
    uint32_t buffered = 0;
    ASSERT_EQ(AudioOutputGetBufferedSampleCount(instance_, &buffered), kIOReturnSuccess);
    // The ring was full; since then at most the elapsed time (and a period) has played out,
    // at 48 kHz.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
    // The extra 0.1 s is 4800 frames at 48 kHz. If 0.01 s has passed, up to 5280 frames may have
    // gone, and at least 16384 - 5280 = 11104 must remain.
    const double mostPlayed = (elapsed + 0.1) * 48000;
    EXPECT_LE(buffered, (1u << 20) / kAudioFrameBytes);
    EXPECT_GE(buffered + mostPlayed, double((1u << 20) / kAudioFrameBytes));

    // Each interrupt plays a period: the stream time grows, the ring shrinks by as much.
    uint64_t before = 0, after = 0;
    ASSERT_EQ(AudioOutputGetAudioStreamTime(instance_, &before, 0), kIOReturnSuccess);
    // The wait is repeated so that the two readings of the stream time are separated by interrupts
    // and not taken within the same period.
    ASSERT_EQ(AudioOutputWaitForInterrupt(instance_), kIOReturnSuccess);
    ASSERT_EQ(AudioOutputWaitForInterrupt(instance_), kIOReturnSuccess);
    ASSERT_EQ(AudioOutputGetAudioStreamTime(instance_, &after, 0), kIOReturnSuccess);
    EXPECT_GT(after, before);
    uint32_t later = 0;
    ASSERT_EQ(AudioOutputGetBufferedSampleCount(instance_, &later), kIOReturnSuccess);
    // Nothing was written in between, so the count can only have gone down.
    EXPECT_LT(later, buffered);

    ASSERT_EQ(AudioOutputStop(instance_), kIOReturnSuccess);
    ASSERT_EQ(AudioOutputGetBufferedSampleCount(instance_, &later), kIOReturnSuccess);
    // Stopping discards what was still in the ring instead of playing it out.
    EXPECT_EQ(later, 0u);
    // With the output stopped no interrupt will come. The wait must say so at once and not block.
    EXPECT_EQ(AudioOutputWaitForInterrupt(instance_), kNotReady);
}

TEST_F(CardCalls, AudioInputDeliversSamplesInOrder) {
    ASSERT_EQ(AudioInputStart(instance_, 0, 0, 0), kIOReturnSuccess);
    uint32_t buffered = 0;
    // Waits until enough has been captured for both reads of 50 frames, so that neither is short.
    while (buffered < 100) {
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(AudioInputGetBufferedSampleCount(instance_, &buffered), kIOReturnSuccess);
    }
    ASSERT_GE(buffered, 100u);

    // Two reads continue each other: sample k of channel ch holds k * 16 + ch.
    std::vector<uint32_t> samples(100 * 16);
    // Not zero, because the first read must report position 0. The 0x33 in inOut serves the
    // opposite purpose: it has to come back unchanged.
    uint64_t position = 7;
    uint32_t bytes = 0, inOut = 0x33;
    for (int half = 0; half < 2; ++half) {
        // Each half is 50 frames of 16 words, so the second read stores from word 800 on and must
        // not disturb the first.
        uint32_t* at = samples.data() + half * 50 * 16;
        ASSERT_EQ(AudioInputReadSamples(instance_, at, 50 * kAudioFrameBytes, &position, &bytes,
                                        &inOut, 0),
                  kIOReturnSuccess);
        EXPECT_EQ(bytes, 50 * kAudioFrameBytes);
        // The position counts sample frames from the start of the input: 0 for the first read and
        // 50 for the second.
        EXPECT_EQ(position, uint64_t(half) * 50);
        EXPECT_EQ(inOut, 0x33u);
    }
    for (uint32_t i = 0; i < samples.size(); ++i) {
        // Since sample k of channel ch holds k * 16 + ch, the words simply count up. Frame 50,
        // channel 3 is word 803 and holds 803. A gap or repeat between the reads shows at word
        // 800.
        ASSERT_EQ(samples[i], i) << "sample word " << i;
    }
    ASSERT_EQ(AudioInputFlushBufferedSamples(instance_), kIOReturnSuccess);
    ASSERT_EQ(AudioInputStop(instance_), kIOReturnSuccess);
    ASSERT_EQ(AudioInputGetBufferedSampleCount(instance_, &buffered), kIOReturnSuccess);
    // After the stop nothing is left to read, however much the card delivered since the last read.
    EXPECT_EQ(buffered, 0u);
}

TEST_F(CardCalls, AudioDevicesHaveDistinctUniqueIds) {
    char input[64] = {}, output[64] = {};
    // Capacity in bytes going in, length of the text coming out, for both calls.
    uint32_t inputLength = sizeof input, outputLength = sizeof output;
    ASSERT_EQ(QuillmarshGetAudioInputDeviceUniqueID(instance_, input, &inputLength),
              kIOReturnSuccess);
    ASSERT_EQ(QuillmarshGetAudioOutputDeviceUniqueID(instance_, output, &outputLength),
              kIOReturnSuccess);
    EXPECT_GT(inputLength, 0u);
    // The length returned does not count the terminating zero.
    EXPECT_EQ(inputLength, std::strlen(input));
    EXPECT_EQ(outputLength, std::strlen(output));
    EXPECT_STRNE(input, output);
    // A short buffer gets what fits.
    char shortBuffer[4] = {};
    uint32_t shortLength = sizeof shortBuffer;
    ASSERT_EQ(QuillmarshGetAudioInputDeviceUniqueID(instance_, shortBuffer, &shortLength),
              kIOReturnSuccess);
    // A buffer that is too small is not an error: the call succeeds with four bytes. There is no
    // room for a terminator, so the result is compared by length and not as a string.
    EXPECT_EQ(shortLength, 4u);
    EXPECT_EQ(std::memcmp(shortBuffer, input, 4), 0);
}

TEST_F(CardCalls, ForceDeviceToUSB2IsAnswered) {
    EXPECT_EQ(ForceDeviceToUSB2(instance_), kIOReturnSuccess);
    // A value other than 0, so that the answer for a device not on USB has to be written.
    uint32_t properties = 7;
    EXPECT_EQ(GetDeviceUSBConnectionProperties(instance_, &properties), kIOReturnSuccess);
    EXPECT_EQ(properties, 0u);  // not a USB device
    // The caller passes no value, yet the card must have received one scalar, 1.
    EXPECT_EQ(card_->setting(S::ForceDeviceToUSB2), std::vector<uint64_t>{1});
}

TEST_F(CardCalls, InterruptWaitersWakeWhileOutputRuns) {
    ASSERT_EQ(HardwareVideoOutputOn(instance_, 19, 0), kIOReturnSuccess);  // 60 frames a second
    // Released by the interrupts themselves: the wait has no time limit.
    ASSERT_TRUE(card_->waitForInterrupts(3));
    EXPECT_EQ(HardwareVideoOutputOff(instance_), kIOReturnSuccess);
    // With the output off no further interrupt arrives, so this wait is given a limit and must
    // report false. Without one it would not return.
    EXPECT_FALSE(card_->waitForInterrupts(1, 100));
}

// Takes the next completed frame from a running input, waiting as long as it takes.
IOReturn nextCompletedFrame(PellorinInstanceRec* instance, uint8_t* id, uint32_t* flags,
                            uint32_t* number, MulticamLineLayoutRec* layout) {
    // Outputs the caller of this helper does not need. They are supplied so that the call can
    // store them and are then dropped.
    uint32_t v12 = 0, v128 = 0;
    uint64_t v16[3] = {}, v48 = 0;
    IOReturn status = kIOReturnError;
    for (;;) {
        // Takes the same leading outputs as HardwareGetCompletedInputFrame plus further optional
        // ones, all null here. A status other than success is treated as no frame ready yet, so
        // the function returns once there is one.
        status = GetMulticamCompletedInputFrame(instance, id, flags, number, &v12, &v128, v16, &v48,
                                                layout, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        if (status == kIOReturnSuccess) {
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    return status;
}

TEST_F(CardCalls, PulldownAndMulticamFramesAreFinishedInTheCallersBuffer) {
    constexpr uint32_t kMode = 19;  // 1280x720
    // Below the 720 picture lines lie three segments of 4, 3 and 2 lines: 720 to 723, 724 to 726
    // and 727 to 728. Each buffer must hold all 729 lines.
    constexpr size_t kRow = 2560, kPicture = 720, kLines = kPicture + 4 + 3 + 2;
    ASSERT_EQ(HardwareSetVideoInputDisplayMode(instance_, kMode, qmhFormat8BitYUV, 0),
              kIOReturnSuccess);
    // Describes how the card should deliver one frame. It is handed over before the input starts,
    // so it applies to the first frame, and the second is a plain one.
    qmh::pellorinsim::InputFrameScript script;
    script.frameFlags = CompletedInputFlagSecondFieldOdd;
    script.secondField = true;
    script.segmentFirstWords = {11, 22, 33};
    script.segmentLines = {4, 3, 2};
    // The number of lines to black out at the start of each segment: 720 and 721 in the first,
    // none in the second, 727 in the third.
    script.blackOutLines = {2, 0, 1};
    script.replicationSource = {0, 5, -1};
    card_->scriptInputFrame(script);
    std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(kRow * kLines, 0));
    for (uint8_t n = 0; n < 2; ++n) {
        ProvideInputFrameParamRec frame{};
        // The library finishes the frame in this same memory, so the final picture is checked here
        // and not in a copy.
        frame.frameBuffer = reinterpret_cast<uintptr_t>(buffers[n].data());
        frame.frameID = uint8_t(7 + n);
        ASSERT_EQ(HardwareProvideFrameForVideoInput(instance_, &frame), kIOReturnSuccess);
    }
    ASSERT_EQ(HardwareVideoInputOn(instance_, 0), kIOReturnSuccess);

    uint8_t id = 0;
    uint32_t flags = 0, number = 0;
    MulticamLineLayoutRec layout{};
    ASSERT_EQ(nextCompletedFrame(instance_, &id, &flags, &number, &layout), kIOReturnSuccess);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(flags, uint32_t(CompletedInputFlagSecondFieldOdd));
    // The extra lines start at 2560 * 720 = 1843200 bytes, directly after the picture, and the
    // scripted segments follow one another from there.
    EXPECT_EQ(layout.firstLineBelowPicture, buffers[0].data() + kRow * kPicture);
    EXPECT_EQ(layout.segment1FirstWord, 11u);
    EXPECT_EQ(layout.segment2LineCount, 3u);
    EXPECT_EQ(layout.segment3FirstWord, 33u);
    // The second-field buffer went back to the card with the token the card gave.
    EXPECT_TRUE(card_->heldSecondFields().empty());
    // Reading back the recorded calls shows that the library released the second field exactly
    // once. Its eight-byte token must not be all zero, which would mean the card's token was not
    // passed on.
    const auto releases = card_->callsOf(S::ReleasePartialPulldownInputFrame);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_NE(releases[0].structIn, std::vector<uint8_t>(8, 0));

    // What the card delivered (the ramp of frame `number`, its inverse as the second field),
    // finished the way the record asks: odd lines merged in, segment lines blacked out, line
    // 720 (black) and line 725 copied to picture lines 0 and 1.
    const auto ramp = [&](size_t line, size_t x) { return uint8_t(line + x + number); };
    // Black in 8-bit YUV, with chroma 0x80 at even bytes and luma 0x10 at odd ones.
    const auto black = [](size_t x) { return uint8_t(x % 2 == 0 ? 0x80 : 0x10); };
    std::vector<uint8_t> expected(kRow * kLines);
    // Builds one expected line. `source` is the line whose ramp is used and may differ from the
    // line written, which is how replicated lines are described.
    const auto fill = [&](size_t line, size_t source, bool inverted, bool blackLine) {
        for (size_t x = 0; x < kRow; ++x) {
            const uint8_t v = blackLine ? black(x) : ramp(source, x);
            // The card's second field is the inverse of the first, so a merged line is
            // recognisable in every byte: 0x21 becomes 0xDE.
            expected[line * kRow + x] = inverted ? uint8_t(~v) : v;
        }
    };
    for (size_t line = 0; line < kLines; ++line) {
        const bool blackLine = line == 720 || line == 721 || line == 727;
        // Odd picture lines come from the second field and are therefore inverted. The lines below
        // the picture belong to no field and keep the plain ramp unless blacked out.
        fill(line, line, line < kPicture && line % 2 == 1, blackLine);
    }
    fill(0, 720, false, true);
    fill(1, 725, false, false);
    for (size_t line = 0; line < kLines; ++line) {
        // Compared line by line, so that a failure names the first wrong line and points to the
        // step that produced it.
        ASSERT_EQ(std::memcmp(buffers[0].data() + line * kRow, expected.data() + line * kRow, kRow),
                  0)
            << "line " << line;
    }

    // The next frame is a plain one: no second field, nothing blacked out or replicated.
    ASSERT_EQ(nextCompletedFrame(instance_, &id, &flags, &number, &layout), kIOReturnSuccess);
    EXPECT_EQ(id, 8);
    EXPECT_EQ(flags, 0u);
    // Still one in total: a frame without a second field must not cause another release.
    EXPECT_EQ(card_->callsOf(S::ReleasePartialPulldownInputFrame).size(), 1u);
    for (size_t line : {size_t(0), size_t(1), size_t(719)}) {
        EXPECT_EQ(buffers[1][line * kRow + 3], ramp(line, 3)) << "line " << line;
    }
    EXPECT_EQ(HardwareVideoInputOff(instance_), kIOReturnSuccess);
}

TEST_F(CardCalls, OutputStampIsNeverTornWhileTheCardWritesIt) {
    uint32_t identifier = 0;
    // Read once through an ordinary call, to compare with the third value of every time stamp
    // query below.
    ASSERT_EQ(GetPellorinPersistentIdentifier(instance_, &identifier), kIOReturnSuccess);
    ASSERT_EQ(HardwareVideoOutputOn(instance_, 19, 0), kIOReturnSuccess);
    // Read as fast as possible across a dozen interrupts: each counter has one time stamp, later
    // counters later stamps, and the value is the card's fixed one.
    std::map<uint32_t, uint64_t> stamps;
    uint32_t last = 0;
    uint64_t reads = 0;
    // Runs until twelve different counters were seen, with no sleep, so that many reads fall close
    // to the moment the card updates the values.
    while (stamps.size() < 12) {
        uint32_t counter = 0, value = 0;
        uint64_t stamp = 0;
        ASSERT_EQ(GetCurrentVideoOutputInterruptTimestamp(instance_, &counter, &stamp, &value),
                  kIOReturnSuccess);
        ++reads;
        ASSERT_EQ(value, identifier);
        // Equal is allowed, since many reads fit between two interrupts. Going back is not.
        ASSERT_GE(counter, last);
        last = counter;
        // emplace keeps the existing entry when the counter is known. The next check then compares
        // the new stamp with the first, and a stamp mixed with that of another interrupt would
        // differ.
        const auto [at, added] = stamps.emplace(counter, stamp);
        ASSERT_EQ(at->second, stamp) << "counter " << counter << " after " << reads << " reads";
        // The first entry has no predecessor. For later ones, counters never go back, so a new
        // entry is at the end of the map and the one before it is the previous interrupt.
        if (added && at != stamps.begin()) {
            EXPECT_GT(stamp, std::prev(at)->second);
        }
    }
    EXPECT_GE(stamps.size(), 12u);
    EXPECT_EQ(HardwareVideoOutputOff(instance_), kIOReturnSuccess);
}

}  // namespace
