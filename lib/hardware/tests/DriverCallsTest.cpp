// The driver functions with logic of their own, against a recording proxy: refusals before
// anything is sent, the model name, the event-mask holder, the status-page time stamp, the
// completed input frame, and the serial and lookup-table answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../src/DeviceTable.h"
#include "RecordingProxy.h"
#include "hardware/Audio.h"
#include "hardware/BlackPattern.h"
#include "hardware/DeviceInfo.h"
#include "hardware/Keying.h"
#include "hardware/Maintenance.h"
#include "hardware/PixelFormats.h"
#include "hardware/SignalSettings.h"
#include "hardware/VideoInput.h"

using S = CardSelector;

namespace {

// Each test gets a fresh fixture, so the proxy starts with no recorded calls and the instance is
// zeroed except for its proxy pointer. A test sets what the proxy is to answer, calls a driver
// function on the instance, then checks three things: the returned status, the outputs, and which
// calls reached the proxy. The later tests also hand the driver real memory, a status page or
// frame buffers, and check what it read or wrote there.
class DriverCallsTest : public testing::Test {
protected:
    RecordingProxy proxy_;
    PellorinInstanceRec instance_{};
    void SetUp() override { instance_.proxy = &proxy_; }
};

// Every entry breaks exactly one requirement of an otherwise plausible call, such as a null
// pointer, a zero length or a NaN gain, so a refusal can only come from the check named in its
// label. A new required argument belongs here as one more entry.
TEST_F(DriverCallsTest, MissingRequiredPointersAndLengthsAreRefusedUnsent) {
    // The mask starts at 1 rather than 0 so that the check at the end can tell an untouched holder
    // from a cleared one.
    PellorinEventRec holder{1};
    uint32_t u = 0;
    uint64_t x = 0;
    bool b = false;
    uint8_t byte = 0;
    uint8_t buffer[80] = {};
    uint64_t values[3];
    uint8_t table[4];
    // The lambdas capture the locals above by reference and run only in the loop below, so those
    // locals have to stay declared before this table and in the same scope.
    const std::vector<std::pair<const char*, std::function<IOReturn()>>> calls = {
        {"wait holder", [&] { return WaitForNotificationEvents(&instance_, nullptr, &u); }},
        {"wait events", [&] { return WaitForNotificationEvents(&instance_, &holder, nullptr); }},
        {"abort holder", [&] { return AbortWaitForNotificationEvents(&instance_, nullptr); }},
        {"install holder", [&] { return InstallNotificationEvents(&instance_, nullptr, 1); }},
        {"remove holder", [&] { return RemoveNotificationEvents(&instance_, nullptr); }},
        {"new holder", [&] { return InitialisePellorinEventRef(nullptr); }},
        {"sandboxed", [&] { return IsApplicationSandboxed(&instance_, nullptr); }},
        {"model name", [&] { return GetModelName(&instance_, nullptr); }},
        {"busy", [&] { return GetPellorinDeviceBusyState(&instance_, nullptr); }},
        {"serial description", [&] { return GetSerialPortDescription(&instance_, nullptr); }},
        {"api get", [&] { return GetAPINotification(&instance_, nullptr); }},
        {"api post", [&] { return PostAPINotification(&instance_, nullptr); }},
        {"format", [&] { return GetAnalogueVideoOutputFormat(&instance_, 1, nullptr); }},
        {"lut 1D first",
         [&] { return Write1DVideoInputLookupTable(&instance_, true, nullptr, table, table); }},
        {"lut 1D last",
         [&] { return Read1DVideoOutputLookupTable(&instance_, &b, table, table, nullptr); }},
        {"lut 3D first",
         [&] { return Read3DVideoOutputLookupTable(&instance_, &b, nullptr, table); }},
        {"provide", [&] { return HardwareProvideFrameForVideoInput(&instance_, nullptr); }},
        {"tokens", [&] { return VideoInputSetAudioInputResyncToken(&instance_, 2, nullptr); }},
        {"flushed count",
         [&] { return HardwareGetFlushedInputFrames(&instance_, buffer, nullptr); }},
        {"completed id",
         [&] {
             return GetMulticamCompletedInputFrame(&instance_, nullptr, &u, &u, &u, &u, values, &x,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
         }},
        {"completed values",
         [&] {
             return HardwareGetCompletedInputFrame(&instance_, &byte, &u, &u, &u, &u, nullptr, &x,
                                                   nullptr, nullptr, nullptr);
         }},
        {"write result",
         [&] { return AudioOutputWriteSamples(&instance_, 0, buffer, 1, 2, nullptr, 3); }},
        {"stream time", [&] { return AudioOutputGetAudioStreamTime(&instance_, nullptr, 1); }},
        {"unique id length",
         [&] { return QuillmarshGetAudioInputDeviceUniqueID(&instance_, buffer, nullptr); }},
        {"serial read length", [&] { return SerialRead(&instance_, buffer, 0, &u); }},
        {"serial read buffer", [&] { return SerialRead(&instance_, nullptr, 4, &u); }},
        {"serial read delivered", [&] { return SerialRead(&instance_, buffer, 4, nullptr); }},
        {"serial write length", [&] { return SerialWrite(&instance_, buffer, 0, buffer); }},
        {"serial write answer", [&] { return SerialWrite(&instance_, buffer, 4, nullptr); }},
        {"interrupt read max",
         [&] { return SerialReadWithInterrupt(&instance_, buffer, 0, &u, &u); }},
        {"interrupt read value",
         [&] { return SerialReadWithInterrupt(&instance_, buffer, 4, &u, nullptr); }},
        {"interrupt write length",
         [&] { return SerialWriteWithInterrupt(&instance_, buffer, 0, buffer, 1); }},
        {"interrupt write data",
         [&] { return SerialWriteWithInterrupt(&instance_, nullptr, 4, buffer, 1); }},
        {"oem write", [&] { return WriteOEMPromSegment(&instance_, nullptr); }},
        {"oem read", [&] { return ReadOEMPromSegment(&instance_, nullptr); }},
        {"attribute value", [&] { return GetDriverAttribute(&instance_, 1, nullptr); }},
        {"NaN analogue gain", [&] { return SetAnalogAudioInputScale(&instance_, 0, NAN, 0, 0); }},
        {"NaN analogue output gain",
         [&] { return SetAnalogAudioOutputScale(&instance_, 0, 0, 0, NAN); }},
        {"NaN digital gain", [&] { return SetDigitalAudioOutputScale(&instance_, NAN); }},
    };
    // EXPECT rather than ASSERT lets the loop run through the whole table after a mismatch, and
    // the label printed with it says which call was accepted or gave another status.
    for (const auto& [what, call] : calls) {
        EXPECT_EQ(call(), kIOReturnBadArgument) << what;
    }
    // The status alone would not show when the check happened. An empty call list proves that each
    // argument was refused before the proxy was used.
    EXPECT_TRUE(proxy_.calls.empty());
    EXPECT_EQ(holder.mask, 1u);
}

// Unsupported is the answer with a valid instance and with a null one, so the instance is not
// checked first. The value keeps its 7, which shows that the read does not write its output.
TEST_F(DriverCallsTest, SwitcherRegistersAreAlwaysUnsupported) {
    uint32_t value = 7;
    EXPECT_EQ(ReadOrvoSwitchersRegister(&instance_, 1, &value), kIOReturnUnsupported);
    EXPECT_EQ(WriteOrvoSwitchersRegister(nullptr, 1, 2), kIOReturnUnsupported);
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(proxy_.calls.empty());
}

// Two different failures are kept apart here: a missing instance or proxy gives the plain value 1,
// while a proxy that is present has its own result passed on unchanged.
TEST_F(DriverCallsTest, RegistrationGivesOneWithoutAnInstanceAndThePrxysAnswerOtherwise) {
    PellorinInstanceRec withoutProxy{};
    EXPECT_EQ(RegisterForDeviceEventNotifications(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(RegisterForDeviceEventNotifications(&withoutProxy, nullptr, nullptr), 1);
    EXPECT_EQ(UnregisterDeviceEventNotifications(nullptr), 1);
    EXPECT_EQ(UnregisterDeviceEventNotifications(&withoutProxy), 1);
    // The recording proxy refuses both, as a proxy in the wrong state does.
    EXPECT_EQ(RegisterForDeviceEventNotifications(&instance_, nullptr, nullptr), KERN_FAILURE);
    EXPECT_EQ(UnregisterDeviceEventNotifications(&instance_), KERN_FAILURE);
}

// The whole life of a holder passes without an instance: install and remove take a null one and
// still succeed, because they only change the mask held in memory and send nothing.
TEST_F(DriverCallsTest, EventMaskHolderIsReplacedClearedAndFreed) {
    PellorinEventRef holder = nullptr;
    ASSERT_EQ(InitialisePellorinEventRef(&holder), kIOReturnSuccess);
    // This has to be an ASSERT, since the lines below dereference the holder.
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->mask, 0u);
    EXPECT_EQ(InstallNotificationEvents(nullptr, holder, 0x1), kIOReturnSuccess);
    // A second install replaces the mask instead of adding to it: 0x1 followed by 0x4 leaves 0x4,
    // not 0x5. A caller that wants both events must pass both bits at once.
    EXPECT_EQ(InstallNotificationEvents(nullptr, holder, 0x4), kIOReturnSuccess);
    EXPECT_EQ(holder->mask, 0x4u);
    EXPECT_EQ(RemoveNotificationEvents(nullptr, holder), kIOReturnSuccess);
    EXPECT_EQ(holder->mask, 0u);
    DisposePellorinEventRef(holder);
    // Disposing of a null holder is allowed and does nothing that the proxy sees.
    DisposePellorinEventRef(nullptr);
    EXPECT_TRUE(proxy_.calls.empty());
}

TEST_F(DriverCallsTest, SandboxedIsTheProxysAnswer) {
    // Starting at true makes the false below a value that the call really wrote.
    bool sandboxed = true;
    EXPECT_EQ(IsApplicationSandboxed(&instance_, &sandboxed), kIOReturnSuccess);
    EXPECT_FALSE(sandboxed);
    PellorinInstanceRec withoutProxy{};
    EXPECT_EQ(IsApplicationSandboxed(&withoutProxy, &sandboxed), kIOReturnBadArgument);
}

TEST_F(DriverCallsTest, ModelNameFromTheDeviceTable) {
    // IDs 1, 26 and 69 have table entries, while 0, 17 and 70 fall back to the general name. A
    // refused query falls back too, even though its answer carries the valid ID 26.
    const struct {
        IOReturn status;
        uint64_t deviceID;
        std::string name;
    } cases[] = {
        {0, 26, gQuillmarshDeviceTable[26].modelName},
        {0, 1, gQuillmarshDeviceTable[1].modelName},
        {0, 69, gQuillmarshDeviceTable[69].modelName},
        {0, 0, "Pellorin"},
        {0, 17, "Pellorin"},
        {0, 70, "Pellorin"},
        {0, 0x100000001, gQuillmarshDeviceTable[1].modelName},  // low 32 bits are the id
        {kRefused, 26, "Pellorin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceID);
        // The device ID sits in the second scalar of the answer, with 0 in the first, so reading
        // the wrong scalar would turn every lookup into the fallback name.
        proxy_.answer = {c.status, {0, c.deviceID}, {}, {}};
        const char* name = nullptr;
        // The proxy's status is returned unchanged and the name is set whatever that status is, so
        // a caller can print the name without checking the result first.
        EXPECT_EQ(GetModelName(&instance_, &name), c.status);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name, c.name);
    }
    const char* name = nullptr;
    EXPECT_EQ(GetModelName(nullptr, &name), kIOReturnBadArgument);
    EXPECT_STREQ(name, "Pellorin");
}

TEST_F(DriverCallsTest, OutputTimestampComesFromTheStatusPage) {
    // Word 1 is the counter, words 2 and 3 are the low and high halves of the time stamp, and word
    // 4 is the last value. 0x345 and 0x12 therefore combine to 0x0000001200000345. The time stamp
    // begins at byte 8, so aligning the page to 8 also aligns it for a 64-bit read.
    alignas(8) uint32_t page[8] = {187, 41, 0x345, 0x12, 99};
    instance_.statusPage = page;
    uint32_t counter = 0, value = 0;
    uint64_t timestamp = 0;
    EXPECT_EQ(GetCurrentVideoOutputInterruptTimestamp(&instance_, &counter, &timestamp, &value),
              kIOReturnSuccess);
    EXPECT_EQ(counter, 41u);
    EXPECT_EQ(timestamp, 0x0000001200000345u);
    EXPECT_EQ(value, 99u);
    // Each of the three outputs may be left out, and leaving out all of them still succeeds as
    // long as there is a page.
    EXPECT_EQ(GetCurrentVideoOutputInterruptTimestamp(&instance_, nullptr, nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_TRUE(proxy_.calls.empty());
    // The page alone is read: an instance without a proxy still answers.
    PellorinInstanceRec pageWithoutProxy{};
    pageWithoutProxy.statusPage = page;
    // Without this reset, the 41 left over from the first call would satisfy the check below even
    // if nothing were written.
    counter = 0;
    EXPECT_EQ(
        GetCurrentVideoOutputInterruptTimestamp(&pageWithoutProxy, &counter, nullptr, nullptr),
        kIOReturnSuccess);
    EXPECT_EQ(counter, 41u);
    PellorinInstanceRec withoutPage{};
    EXPECT_EQ(GetCurrentVideoOutputInterruptTimestamp(&withoutPage, &counter, nullptr, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(GetCurrentVideoOutputInterruptTimestamp(nullptr, &counter, nullptr, nullptr),
              kIOReturnBadArgument);
}

// ---- Completed input frames ----------------------------------------------------------------

constexpr uint32_t kRow = 32;

// A frame in memory plus the driver record describing it: ten lines of 32 bytes, six of picture
// and four below. The record holds raw addresses into the two vectors, so the object must outlive
// the driver call, its vectors must not be resized, and a copy would still point at the original's
// buffers.
struct CompletedFrame {
    std::vector<uint8_t> frame;
    std::vector<uint8_t> second;
    CompletedInputFrameRec record{};

    explicit CompletedFrame(bool withSecondField) {
        frame.assign(10 * kRow, 0);
        // Each line is filled with its own number, so after the call a byte's value tells which
        // line it came from.
        for (size_t line = 0; line < 10; ++line) {
            std::memset(frame.data() + line * kRow, int(line), kRow);
        }
        record.frameID = 0x2A;
        record.frameFlags = 0x11;
        record.driverWord8 = 8;
        record.driverWord12 = 12;
        // Bits are set in both the upper and the lower half, so cutting the value to 32 bits
        // anywhere on the way would show. Most other fields hold the number in their own name,
        // which makes a mixed-up field easy to recognise.
        record.driverValues16[0] = 0x1600000000000016;
        record.driverValues16[1] = 24;
        record.driverValues16[2] = 32;
        record.pixelFormat = qmhFormat8BitYUV;
        record.driverValue48 = 0x4800000000000048;
        record.frameBuffer = reinterpret_cast<uintptr_t>(frame.data());
        if (withSecondField) {
            // 0xEE lies outside the line numbers 0 to 9, so lines taken from the second field
            // stand out from those of the first.
            second.assign(6 * kRow, 0xEE);
            record.secondFieldBuffer = reinterpret_cast<uintptr_t>(second.data());
        }
        record.secondFieldReleaseToken = 0x0102030405060708;
        record.rowBytes = kRow;
        record.pictureLines = 6;
        record.segments[0] = {0x1111, 2, 1};
        record.segments[1] = {0x2222, 1, 0};
        record.segments[2] = {0x3333, 1, 1};
        record.replicationSource[0] = 1;
        record.replicationSource[1] = -1;
        record.replicationSource[2] = -5;
        record.driverWord112 = 112;
        record.driverValue120 = 120;
        record.driverWord128 = 128;
        record.firstDataBlockOffset = 64;
        record.secondDataBlockOffset = 0;
        record.driverWord140 = 140;
        record.driverWord144 = 144;
        record.driverWord148 = 148;
        record.driverByte152 = 152;
    }
};

// Both block pointers start as the non-null value 1, so a null written by the driver can be told
// from a pointer it never touched. The flags and numbers start at 0, which no expected value in
// the full-frame test equals.
struct CompletedOutputs {
    uint8_t id = 0;
    uint32_t flags = 0, v8 = 0, v12 = 0, v128 = 0, v112 = 0, v140 = 0, v144 = 0, v148 = 0;
    uint64_t v16[3] = {}, v48 = 0, v120 = 0;
    MulticamLineLayoutRec layout{};
    void* block1 = reinterpret_cast<void*>(1);
    void* block2 = reinterpret_cast<void*>(1);
    uint8_t v152 = 0;

    IOReturn get(PellorinInstanceRec* instance) {
        // The arguments do not follow the order of the record: v128 comes before v16, and v120
        // before v112. Many neighbours share a type, so the compiler would not notice a swap.
        return GetMulticamCompletedInputFrame(instance, &id, &flags, &v8, &v12, &v128, v16, &v48,
                                              &layout, &v120, &v112, &block1, &block2, &v140, &v144,
                                              &v148, &v152);
    }
};

TEST_F(DriverCallsTest, CompletedFrameIsReturnedFinishedAndItsSecondFieldReleased) {
    CompletedFrame f(true);
    proxy_.answer.structure = bytesOf(f.record);
    CompletedOutputs o;
    ASSERT_EQ(o.get(&instance_), kIOReturnSuccess);

    EXPECT_EQ(o.id, 0x2A);
    EXPECT_EQ(o.flags, 0x11u);
    EXPECT_EQ(o.v8 + o.v12 + o.v128 + o.v112, 8u + 12 + 128 + 112);
    EXPECT_EQ(o.v16[0], 0x1600000000000016u);
    EXPECT_EQ(o.v16[2], 32u);
    EXPECT_EQ(o.v48, 0x4800000000000048u);
    EXPECT_EQ(o.v120, 120u);
    // Six picture lines of 32 bytes put this address at byte 192 of the frame. The layout counts
    // segments from 1 where the record's array counts from 0, so segment 2 here is segments[1].
    EXPECT_EQ(o.layout.firstLineBelowPicture, f.frame.data() + 6 * kRow);
    EXPECT_EQ(o.layout.segment2FirstWord, 0x2222u);
    EXPECT_EQ(o.layout.segment3LineCount, 1u);
    EXPECT_EQ(o.block1, f.frame.data() + 64);
    // An offset of 0 means that there is no block, so the result is null and not the start of the
    // frame.
    EXPECT_EQ(o.block2, nullptr);
    EXPECT_EQ(o.v140 + o.v144 + o.v148, 140u + 144 + 148);
    EXPECT_EQ(o.v152, 152);

    // GetCompletedInputFrame, then the release token with ReleasePartialPulldownInputFrame.
    ASSERT_EQ(proxy_.calls.size(), 2u);
    EXPECT_EQ(proxy_.calls[0].selector, int(selectorValue(S::GetCompletedInputFrame)));
    EXPECT_EQ(proxy_.calls[0].structOutAsked, sizeof(CompletedInputFrameRec));
    EXPECT_EQ(proxy_.calls[1].selector, int(selectorValue(S::ReleasePartialPulldownInputFrame)));
    EXPECT_EQ(proxy_.calls[1].shape, CallShape::writeStruct);
    // The token travels as an eight-byte structure, unchanged from the record.
    EXPECT_EQ(proxy_.calls[1].structIn, bytesOf(uint64_t{0x0102030405060708}));

    // Odd lines 1, 3, 5 from the second field; line 6 and 9 blacked; line 0 from line 7.
    std::vector<uint8_t> black(kRow);
    fillBlack(black.data(), kRow, qmhFormat8BitYUV);
    // Copies one line out of the frame after the call, since the driver finishes the picture in
    // place in the caller's buffer.
    const auto line = [&](size_t n) {
        return std::vector<uint8_t>(f.frame.begin() + n * kRow, f.frame.begin() + (n + 1) * kRow);
    };
    EXPECT_EQ(line(0), std::vector<uint8_t>(kRow, 7));
    EXPECT_EQ(line(1), std::vector<uint8_t>(kRow, 0xEE));
    EXPECT_EQ(line(2), std::vector<uint8_t>(kRow, 2));
    EXPECT_EQ(line(5), std::vector<uint8_t>(kRow, 0xEE));
    EXPECT_EQ(line(6), black);
    EXPECT_EQ(line(8), std::vector<uint8_t>(kRow, 8));
    EXPECT_EQ(line(9), black);
}

// The record still carries a release token, but it has no second field buffer, so no release may
// be sent. This makes the buffer, not the token, the condition for the second call. The three
// trailing nulls also show that those outputs are optional.
TEST_F(DriverCallsTest, CompletedFrameWithoutWorkSendsOnlyTheRead) {
    CompletedFrame f(false);
    for (auto& s : f.record.segments) {
        s.blackOutLines = 0;
    }
    // Entries 1 and 2 are already negative, so clearing this one removes the last line copy.
    f.record.replicationSource[0] = -1;
    const std::vector<uint8_t> before = f.frame;
    proxy_.answer.structure = bytesOf(f.record);
    uint8_t id = 0;
    uint32_t u = 0;
    uint64_t v16[3], v48;
    ASSERT_EQ(HardwareGetCompletedInputFrame(&instance_, &id, &u, &u, &u, &u, v16, &v48, nullptr,
                                             nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(id, 0x2A);
    EXPECT_EQ(proxy_.calls.size(), 1u);
    EXPECT_EQ(f.frame, before);
}

// A refusal is passed on as it is, while a successful answer of only 100 bytes becomes
// kIOReturnError. In both cases the outputs keep their starting values, the frame is not altered
// and the second field is not released, because the record cannot be relied on.
TEST_F(DriverCallsTest, FailedOrShortCompletedFrameTouchesNothing) {
    for (const bool shortReply : {false, true}) {
        SCOPED_TRACE(shortReply);
        CompletedFrame f(true);
        const std::vector<uint8_t> before = f.frame;
        proxy_.calls.clear();
        // The refused pass runs first, so its status has to be cleared or the short-answer pass
        // would fail for the wrong reason. Clearing the calls keeps the count per pass.
        proxy_.answer = {};
        if (shortReply) {
            const auto whole = bytesOf(f.record);
            proxy_.answer.structure.assign(whole.begin(), whole.begin() + 100);
        } else {
            proxy_.answer.status = kRefused;
        }
        CompletedOutputs o;
        o.id = 0x77;
        EXPECT_EQ(o.get(&instance_), shortReply ? kIOReturnError : kRefused);
        EXPECT_EQ(o.id, 0x77);
        EXPECT_EQ(o.block1, reinterpret_cast<void*>(1));
        EXPECT_EQ(f.frame, before);
        EXPECT_EQ(proxy_.calls.size(), 1u);
    }
}

// Both offsets are non-zero here, 64 and 8, so adding them to a null frame would give small bogus
// addresses; null is expected instead. The record also still asks for blacked and copied lines,
// which must be skipped when there is no frame to write to.
TEST_F(DriverCallsTest, DataBlockAddressIsNullWithoutAFrameBuffer) {
    CompletedFrame f(false);
    f.record.frameBuffer = 0;
    f.record.secondDataBlockOffset = 8;
    proxy_.answer.structure = bytesOf(f.record);
    CompletedOutputs o;
    ASSERT_EQ(o.get(&instance_), kIOReturnSuccess);
    EXPECT_EQ(o.block1, nullptr);
    EXPECT_EQ(o.block2, nullptr);
}

// ---- Serial and lookup-table answers ------------------------------------------------------

TEST_F(DriverCallsTest, SerialReadWithInterruptCopiesOnlyWhatWasDelivered) {
    // An answer starts with a four-byte count and a four-byte value, lowest byte first, and the
    // data follows from byte 8. The count delivered is the smallest of the claimed count, the
    // caller's maximum and 64.
    const struct {
        std::vector<uint8_t> answer;
        uint32_t maximum;
        uint32_t delivered;
        uint32_t value;
    } cases[] = {
        // Nothing delivered: the value is 0 and the buffer untouched.
        {{0, 0, 0, 0, 9, 0, 0, 0, 1, 2}, 10, 0, 0},
        // A short answer claims 20 bytes: the missing ones read as 0, never as stale memory.
        {{20, 0, 0, 0, 9, 0, 0, 0, 1, 2}, 10, 10, 9},
        // More than 64 claimed: at most 64 copied.
        {{200, 0, 0, 0, 5, 0, 0, 0}, 100, 64, 5},
    };
    for (const auto& c : cases) {
        proxy_.answer.structure = c.answer;
        uint8_t buffer[100];
        // The fill byte marks memory that the driver must leave alone: everything from the
        // delivered count up to 100 has to read 0xA5 afterwards.
        std::memset(buffer, 0xA5, sizeof buffer);
        uint32_t delivered = 77, value = 77;
        ASSERT_EQ(SerialReadWithInterrupt(&instance_, buffer, c.maximum, &delivered, &value),
                  kIOReturnSuccess);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(value, c.value);
        for (uint32_t i = 0; i < 100; ++i) {
            uint8_t expected = 0xA5;
            if (i < c.delivered) {
                // Data byte i is answer byte i + 8. In the second case only bytes 0 and 1 exist,
                // so positions 2 to 9 are expected to be 0.
                expected = i + 8 < c.answer.size() ? c.answer[i + 8] : 0;
            }
            ASSERT_EQ(buffer[i], expected) << i;
        }
        // The limit of 64 applies to the request as well: a maximum of 100 is sent as 64, and 10
        // is sent as 10.
        EXPECT_EQ(proxy_.calls.back().structIn, bytesOf(std::min(c.maximum, 64u)));
    }
}

TEST_F(DriverCallsTest, LookupTableReadNeedsTheWholeAnswer) {
    uint8_t tables[3][4];
    // Four bytes are half of the expected answer. The call still succeeds, but the 1 in them is
    // not taken as enabled.
    proxy_.answer.structure = {1, 0, 0, 0};
    bool enabled = false;
    EXPECT_EQ(Read1DVideoInputLookupTable(&instance_, &enabled, tables[0], tables[1], tables[2]),
              kIOReturnSuccess);
    EXPECT_FALSE(enabled);
    // The only set byte is the last of eight, so enabled must come from the full 64-bit value; its
    // lower half alone would read as 0.
    proxy_.answer.structure = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(Read1DVideoInputLookupTable(&instance_, &enabled, tables[0], tables[1], tables[2]),
              kIOReturnSuccess);
    EXPECT_TRUE(enabled);
    // The enabled flag may be left out, unlike the three table pointers.
    EXPECT_EQ(Read1DVideoInputLookupTable(&instance_, nullptr, tables[0], tables[1], tables[2]),
              kIOReturnSuccess);
}

// The length is cleared on failure, from 16 to 0, so a caller that ignores the status does not
// read 16 bytes that were never filled. The completed-frame calls differ: they leave their outputs
// as they were.
TEST_F(DriverCallsTest, UniqueIDLengthIsZeroAfterAFailure) {
    uint32_t length = 16;
    EXPECT_EQ(QuillmarshGetAudioOutputDeviceUniqueID(&instance_, nullptr, &length),
              kIOReturnBadArgument);
    EXPECT_EQ(length, 0u);
}

}  // namespace
