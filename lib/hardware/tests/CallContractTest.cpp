// Every function of the output, draw-now and scheduled playback family, and the description
// read, against the driver contract: what each sends, what it stores on success, after a
// driver failure and after a reply with the wrong number of values, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CallCaseTable.h"
#include "hardware/HardwareUserlandAccess.h"

using S = CardSelector;

namespace {

// Every output any function writes; filled with a pattern before each run so that a write
// shows.
struct Outputs {
    uint32_t u32[4];
    uint64_t u64;
    bool flag;
    uint8_t byte;
    uint8_t reply[4];
    HardwareDescriptionRec description;
    uint8_t entries[16];  // eight two-byte entries
    // In and out for the completed-frames call: the capacity in two-byte entries going in, the
    // number of entries stored coming out.
    uint32_t count;
};

// The fields carry distinct values, so a byte comparison with what was sent exposes a swapped,
// dropped or shortened one. The buffer address needs more than 32 bits, and the top bit of
// frameFlags is set.
QuillmarshOutputFrameParamRec sampleFrame() {
    QuillmarshOutputFrameParamRec frame{};
    frame.frameBuffer = 0x00007F0012345678;
    frame.activeRowBytes = 3840;
    frame.rowBytes = 4096;
    frame.height = 1080;
    frame.width = 1920;
    frame.pixelFormat = 0x32767579;
    frame.frameFlags = 0x80000402;
    frame.displayTime = 3003;
    frame.displayDuration = 1001;
    frame.displayTimeScale = 30000;
    frame.frameID = 0xC3;
    return frame;
}

// At namespace scope, so the lambdas in the table can take its address without a capture, and the
// expected bytes and the argument come from the same record.
const QuillmarshOutputFrameParamRec kFrame = sampleFrame();

// What happens to the outputs when the driver refuses the call.
enum class OnFailure {
    // DriverFailureIsPassedOn then checks the status and the single call but compares no outputs.
    // It is also the default, which the send-only rows rely on.
    kNoOutputs,  // the function has none
    // Checked over the whole struct, so a write to an output the function does not own fails as
    // well.
    kUntouched,  // outputs written only on success
    // No call made means no write: with a missing instance or proxy these outputs must keep the
    // pattern too.
    kZeroed,     // typed one-value form: written with 0 after every call made
};

// The rows in cases() leave out the inner braces of the base, so their first ten values fill
// CallRow in declaration order and the eleventh sets onFailure. Reordering or adding members in
// CallRow shifts every such row.
struct Case : CallRow<Outputs> {
    OnFailure onFailure = OnFailure::kNoOutputs;
};

// Short names for the two SendOnly builders. They take no onFailure argument and leave it at
// kNoOutputs, which fits functions that store nothing.
constexpr auto kCallCase = &SendOnly<Case>::call;
constexpr auto kPutCase = &SendOnly<Case>::put;

// Builds the table afresh on each call. Both the parameterised suite and the short-reply test use
// it, and the latter also checks how many rows read scalars.
std::vector<Case> cases() {
    // 88 bytes is the full size of the description record. The ramp runs 1, 8, 15 and so on, so
    // bytes stored at a shifted offset would not compare equal.
    const std::vector<uint8_t> description = ramp(88);
    // a at byte 0, b at byte 4.
    std::vector<uint8_t> startRecord = bytesOf(uint64_t{0x1122334455667788});
    // The second eight bytes of the record. The first eight are two 32-bit arguments in
    // little-endian order: 0x55667788 at byte 0 and 0x11223344 at byte 4, together
    // 0x1122334455667788.
    const auto startTime = bytesOf(uint64_t{0x99});
    startRecord.insert(startRecord.end(), startTime.begin(), startTime.end());
    // The copy has to be taken before the tail is appended below. Taken later, atField would hold
    // both tails and be 32 bytes long instead of 24.
    std::vector<uint8_t> atField = startRecord;
    // The tail is the field as a little-endian 32-bit integer, here -1, followed by four zero
    // bytes. Those zeros are compared as well, so the library must clear the end of the record
    // before sending it.
    startRecord.insert(startRecord.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    // The same tail with field -2, whose lowest byte is 0xFE.
    atField.insert(atField.end(), {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});

    return {
        {"GetHardwareDescription",
         [](auto* i, Outputs& o) { return GetHardwareDescription(i, &o.description); },
         S::GetDeviceHardwareDescription,
         CallShape::readStruct,
         {},
         0,
         {},
         88,
         {0, {}, {}, description},
         [description](const Outputs& o) { EXPECT_EQ(bytesOf(o.description), description); },
         OnFailure::kUntouched},
        kPutCase("HardwareVideoOutputOn", S::VideoOutputOn, {0xFFFFFFFF, 7},
                 [](auto* i) { return HardwareVideoOutputOn(i, 0xFFFFFFFF, 7); }),
        kCallCase("HardwareVideoOutputOff", S::VideoOutputOff,
                  [](auto* i) { return HardwareVideoOutputOff(i); }),
        {"HardwareScheduleFrame",
         [](auto* i, Outputs& o) { return HardwareScheduleFrame(i, &kFrame, o.reply); },
         S::ScheduleFrame,
         CallShape::writeStructReadStruct,
         {},
         0,
         bytesOf(kFrame),
         4,
         {0, {}, {}, {1, 2, 3, 4}},
         [](const Outputs& o) {
             EXPECT_EQ(std::vector<uint8_t>(o.reply, o.reply + 4),
                       (std::vector<uint8_t>{1, 2, 3, 4}));
         },
         OnFailure::kUntouched},
        {"GetDrawFrameNowSyncFrameCount",
         [](auto* i, Outputs& o) { return GetDrawFrameNowSyncFrameCount(i, &o.u32[0]); },
         S::GetDrawFrameNowSyncFrameCount,
         CallShape::readScalar,
         {},
         1,
         {},
         0,
         {0, {0x100000003}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u32[0], 3u); },
         OnFailure::kZeroed},
        {"GetDrawFrameNowSyncFrame",
         [](auto* i, Outputs& o) {
             // Both arguments have a high bit or large value to show they go out as unsigned
             // 64-bit scalars: 0x80000001 must arrive as 0x80000001, with no sign extension.
             return GetDrawFrameNowSyncFrame(i, 0x42475241, 0x80000001, &o.u32[0], &o.u32[1],
                                             &o.u32[2]);
         },
         S::GetDrawFrameNowSyncFrame,
         CallShape::writeScalarReadScalar,
         {0x42475241, 0x80000001},
         3,
         {},
         0,
         {0, {1, 1920, 0x100000438}, {}, {}},
         [](const Outputs& o) {
             EXPECT_EQ(o.u32[0], 1u);
             EXPECT_EQ(o.u32[1], 1920u);
             // The third value in the reply is 0x100000438. Only its low 32 bits are stored, and
             // 0x438 is 1080.
             EXPECT_EQ(o.u32[2], 1080u);
         },
         OnFailure::kUntouched},
        {"GetDrawFrameNowSyncFrame without outputs",
         [](auto* i, Outputs&) {
             // All three outputs are optional. The call still asks the driver for three scalars,
             // since the method's shape does not depend on which pointers the caller passed.
             return GetDrawFrameNowSyncFrame(i, 32, 0, nullptr, nullptr, nullptr);
         },
         S::GetDrawFrameNowSyncFrame,
         CallShape::writeScalarReadScalar,
         {32, 0},
         3,
         {},
         0,
         {0, {0, 720, 486}, {}, {}},
         nullptr,
         OnFailure::kNoOutputs},
        kPutCase("CompleteDrawFrameNowSyncFrame", S::CompleteDrawFrameNowSyncFrame, {1},
                 [](auto* i) { return CompleteDrawFrameNowSyncFrame(i, 1); }),
        {"HardwareDrawFrameNow",
         [](auto* i, Outputs&) { return HardwareDrawFrameNow(i, &kFrame); },
         S::DrawFrameNow,
         CallShape::writeStruct,
         {},
         0,
         bytesOf(kFrame),
         0,
         {},
         nullptr,
         OnFailure::kNoOutputs},
        {"HardwareStartScheduledPlayback sends field -1",
         [](auto* i, Outputs&) {
             return HardwareStartScheduledPlayback(i, 0x55667788, 0x11223344, 0x99);
         },
         S::StartScheduledPlayback,
         CallShape::writeStruct,
         {},
         0,
         startRecord,
         0,
         {},
         nullptr,
         OnFailure::kNoOutputs},
        {"HardwareStartScheduledPlaybackAtFieldInterrupt",
         [](auto* i, Outputs&) {
             return HardwareStartScheduledPlaybackAtFieldInterrupt(i, 0x55667788, 0x11223344, 0x99,
                                                                   -2);
         },
         S::StartScheduledPlaybackAtFieldInterrupt,
         CallShape::writeStruct,
         {},
         0,
         atField,
         0,
         {},
         nullptr,
         OnFailure::kNoOutputs},
        {"HardwareStopScheduledPlayback of -1",
         [](auto* i, Outputs& o) {
             // The arguments go out in the opposite order: the signed one first, widened to 64
             // bits with its sign, then the unsigned one widened with zeros. The two replies form
             // one 64-bit result, the first shifted up by 32 and the second OR-ed in, so 1 and 2
             // give 0x100000002.
             return HardwareStopScheduledPlayback(i, 0xFFFFFFFF, -1, &o.u64);
         },
         S::StopScheduledPlayback,
         CallShape::writeScalarReadScalar,
         {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF},
         2,
         {},
         0,
         {0, {0x1, 0x2}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u64, 0x100000002u); },
         OnFailure::kUntouched},
        {"HardwareStopScheduledPlayback of y 1 and x 2",
         [](auto* i, Outputs& o) { return HardwareStopScheduledPlayback(i, 2, 1, &o.u64); },
         S::StopScheduledPlayback,
         CallShape::writeScalarReadScalar,
         {1, 2},
         2,
         {},
         0,
         {0, {0x10, 0x400000002}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u64, 0x1400000002u); },
         OnFailure::kUntouched},
        {"HardwareStopScheduledPlayback sign-extends y only",
         [](auto* i, Outputs&) {
             // Both arguments have the same 32 bits, 0x80000000, which makes the difference
             // visible: the signed one is sent as 0xFFFFFFFF80000000, the unsigned one as
             // 0x80000000. A null result pointer is accepted and two scalars are still asked for.
             return HardwareStopScheduledPlayback(i, 0x80000000, INT32_MIN, nullptr);
         },
         S::StopScheduledPlayback,
         CallShape::writeScalarReadScalar,
         {0xFFFFFFFF80000000, 0x80000000},
         2,
         {},
         0,
         {0, {7, 8}, {}, {}},
         nullptr,
         OnFailure::kNoOutputs},
        {"HardwareGetCompletedPlaybackFrames drops an odd byte",
         [](auto* i, Outputs& o) {
             // Set inside the invocation because every run starts from the pattern. Eight entries
             // of two bytes make the 16 bytes the row expects to be asked for. Tests that compare
             // outputs must allow for this 8.
             o.count = 8;
             return HardwareGetCompletedPlaybackFrames(i, o.entries, &o.count);
         },
         S::GetCompletedPlaybackFrames,
         CallShape::readStruct,
         {},
         0,
         {},
         16,
         {0, {}, {}, {1, 0, 2, 1, 3, 0, 4}},
         [](const Outputs& o) {
             // The reply has seven bytes. Divided by two this gives three whole entries, and the
             // seventh byte, a frame id without its result byte, is not counted.
             EXPECT_EQ(o.count, 3u);
             EXPECT_EQ(o.entries[0], 1);  // frame id of entry 0
             EXPECT_EQ(o.entries[3], 1);  // result byte of entry 1
             EXPECT_EQ(o.entries[4], 3);  // frame id of entry 2
         },
         OnFailure::kUntouched},
        {"IsScheduledPlaybackRunning tests all 64 bits",
         [](auto* i, Outputs& o) { return IsScheduledPlaybackRunning(i, &o.flag); },
         S::IsScheduledPlaybackRunning,
         CallShape::readScalar,
         {},
         1,
         {},
         0,
         {0, {0x100000000}, {}, {}},
         [](const Outputs& o) { EXPECT_TRUE(o.flag); },
         OnFailure::kZeroed},
        {"GetCurrentScheduledFrameTime",
         [](auto* i, Outputs& o) {
             // Four scalars fill three outputs: the first two combine into the 64-bit time, the
             // third and fourth go to the 32-bit outputs.
             return GetCurrentScheduledFrameTime(i, &o.u64, &o.u32[0], &o.u32[1]);
         },
         S::GetCurrentScheduledFrameTime,
         CallShape::readScalar,
         {},
         4,
         {},
         0,
         {0, {1, 0x300000002, 3, 0x100000004}, {}, {}},
         [](const Outputs& o) {
             // The second value is OR-ed in whole.
             EXPECT_EQ(o.u64, 0x300000002u);
             EXPECT_EQ(o.u32[0], 3u);
             // The reply 0x100000004 is cut to its low 32 bits. For the time above, 1 shifted up
             // by 32 is already contained in 0x300000002, so OR leaves that value, where adding
             // would give 0x400000002.
             EXPECT_EQ(o.u32[1], 4u);
         },
         OnFailure::kUntouched},
        {"GetCurrentScheduledFrameTime without outputs",
         [](auto* i, Outputs&) {
             // Each output may be null on its own account; the driver is still asked for all four
             // scalars.
             return GetCurrentScheduledFrameTime(i, nullptr, nullptr, nullptr);
         },
         S::GetCurrentScheduledFrameTime,
         CallShape::readScalar,
         {},
         4,
         {},
         0,
         {0, {1, 2, 3, 4}, {}, {}},
         nullptr,
         OnFailure::kNoOutputs},
        kPutCase("SetVideoOutputHostApplicationTag", S::SetVideoOutputHostApplicationTag,
                 {0x80000000},
                 [](auto* i) { return SetVideoOutputHostApplicationTag(i, 0x80000000); }),
        {"GetVideoOutputHostApplicationTag",
         [](auto* i, Outputs& o) { return GetVideoOutputHostApplicationTag(i, &o.u32[0]); },
         S::GetVideoOutputHostApplicationTag,
         CallShape::readScalar,
         {},
         1,
         {},
         0,
         {0, {0xFFFFFFFF00000042}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u32[0], 0x42u); },
         OnFailure::kZeroed},
        kPutCase("SetVideoOutputPreviewEvent", S::SetVideoOutputPreviewEvent, {0xFFFFFFFFFFFFFFFF},
                 [](auto* i) { return SetVideoOutputPreviewEvent(i, ~0ul); }),
        kCallCase("WaitForVideoOutputPreviewEvent", S::WaitForVideoOutputPreviewEvent,
                  [](auto* i) { return WaitForVideoOutputPreviewEvent(i); }),
        {"GetCurrentScheduledFrameID keeps the low byte",
         [](auto* i, Outputs& o) { return GetCurrentScheduledFrameID(i, &o.byte); },
         S::GetCurrentScheduledFrameID,
         CallShape::readScalar,
         {},
         1,
         {},
         0,
         {0, {0x1FF}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.byte, 0xFF); },
         OnFailure::kZeroed},
        {"GetDefaultVideoOutputMode",
         [](auto* i, Outputs& o) { return GetDefaultVideoOutputMode(i, &o.u32[0]); },
         S::GetDefaultVideoOutputMode,
         CallShape::readScalar,
         {},
         1,
         {},
         0,
         {0, {9}, {}, {}},
         [](const Outputs& o) { EXPECT_EQ(o.u32[0], 9u); },
         OnFailure::kZeroed},
        kPutCase("SetDefaultVideoOutputMode", S::SetDefaultVideoOutputMode, {9},
                 [](auto* i) { return SetDefaultVideoOutputMode(i, 9); }),
    };
}

// Adds nothing to the shared fixture. It gives the suite its name and binds the fixture to this
// table's Case and Outputs types.
class CallContract : public CallCaseTest<Case, Outputs> {};

TEST_P(CallContract, SendsWhatTheMethodTakesAndStoresTheReply) {
    expectSentAndStored();
}

// Covers the two ways a connection can be absent: no instance at all, and an instance whose proxy
// pointer is null.
TEST_P(CallContract, MissingInstanceOrProxyIsRefusedUnsent) {
    const Case& c = GetParam();
    PellorinInstanceRec withoutProxy{};
    for (PellorinInstanceRec* target :
         {static_cast<PellorinInstanceRec*>(nullptr), &withoutProxy}) {
        // A fresh pattern for each target, so a write during the first run cannot affect the
        // second.
        Outputs o = patterned<Outputs>();
        EXPECT_EQ(c.invoke(target, o), kIOReturnBadArgument);
        // This row's invocation stores 8 in count itself, so the struct no longer equals the plain
        // pattern. Instead the capacity must come back as it was passed in.
        if (c.name.find("GetCompletedPlaybackFrames") == std::string::npos) {
            EXPECT_TRUE(untouched(o));
        } else {
            EXPECT_EQ(o.count, 8u);
        }
    }
    EXPECT_TRUE(proxy_.calls.empty());
}

TEST_P(CallContract, DriverFailureIsPassedOn) {
    const Case& c = GetParam();
    // The driver's answer has an error status and no data. runRefused also checks that the same
    // status comes back and that the call is not repeated.
    const Outputs o = runRefused();
    switch (c.onFailure) {
        case OnFailure::kNoOutputs:
            break;
        case OnFailure::kUntouched: {
            Outputs expected = patterned<Outputs>();
            // The 8 was put there by the row's own invocation, not by the library, so the expected
            // image needs it before the bytes are compared.
            expected.count = c.selector == S::GetCompletedPlaybackFrames ? 8 : expected.count;
            EXPECT_EQ(std::memcmp(&o, &expected, sizeof o), 0);
            break;
        }
        case OnFailure::kZeroed: {
            // Exactly the one output, 0, the rest untouched.
            Outputs asU32 = patterned<Outputs>(), asFlag = patterned<Outputs>(),
                    asByte = patterned<Outputs>();
            // A row does not record which output its function writes, so one image is built for
            // each kind in use: the first 32-bit slot, the flag and the byte. The result has to
            // equal one of them in full.
            asU32.u32[0] = 0;
            asFlag.flag = false;
            asByte.byte = 0;
            EXPECT_TRUE(std::memcmp(&o, &asU32, sizeof o) == 0 ||
                        std::memcmp(&o, &asFlag, sizeof o) == 0 ||
                        std::memcmp(&o, &asByte, sizeof o) == 0);
            break;
        }
    }
}

// caseTestName turns every character that is not a letter or digit into an underscore. Row names
// must still differ after that, because GoogleTest rejects duplicate test names.
INSTANTIATE_TEST_SUITE_P(OutputCalls, CallContract, testing::ValuesIn(cases()), caseTestName<Case>);

// A reply with one scalar fewer than asked fails with kIOReturnError; outputs written only on
// success stay as they were.
TEST(CallContractCounts, WrongNumberOfScalarsIsAnError) {
    // The predicate picks the rows whose outputs are compared with the pattern. Rows of the
    // kZeroed kind are still run and must fail, but their outputs are not examined.
    const int checked = expectShortRepliesFail<Outputs>(
        cases(), [](const Case& c) { return c.onFailure == OnFailure::kUntouched; });
    // The number of rows that ask for at least one scalar. It shows that the loop did not skip
    // them, and it has to be raised when such a row is added to cases().
    EXPECT_EQ(checked, 12);
}

// Required pointers that are null: refused with kIOReturnBadArgument before anything is sent.
TEST(CallContractNulls, RequiredPointersAreRefusedUnsent) {
    RecordingProxy proxy;
    PellorinInstanceRec instance{};
    instance.proxy = &proxy;
    uint8_t reply[4];
    uint8_t entries[8];
    uint32_t count = 4;
    // Lists required pointers only. Outputs that may be null, such as those of
    // GetCurrentScheduledFrameTime, have rows of their own in cases() where the call succeeds.
    const std::vector<std::pair<const char*, std::function<IOReturn()>>> calls = {
        {"description", [&] { return GetHardwareDescription(&instance, nullptr); }},
        {"schedule frame", [&] { return HardwareScheduleFrame(&instance, nullptr, reply); }},
        {"schedule reply", [&] { return HardwareScheduleFrame(&instance, &kFrame, nullptr); }},
        {"draw now", [&] { return HardwareDrawFrameNow(&instance, nullptr); }},
        {"count", [&] { return GetDrawFrameNowSyncFrameCount(&instance, nullptr); }},
        {"completed count",
         [&] { return HardwareGetCompletedPlaybackFrames(&instance, entries, nullptr); }},
        {"completed array",
         [&] { return HardwareGetCompletedPlaybackFrames(&instance, nullptr, &count); }},
        {"running", [&] { return IsScheduledPlaybackRunning(&instance, nullptr); }},
        {"tag", [&] { return GetVideoOutputHostApplicationTag(&instance, nullptr); }},
        {"frame id", [&] { return GetCurrentScheduledFrameID(&instance, nullptr); }},
        {"default mode", [&] { return GetDefaultVideoOutputMode(&instance, nullptr); }},
    };
    // The label is printed on failure, since a lambda in the list has no name to tell it apart.
    for (const auto& [what, call] : calls) {
        EXPECT_EQ(call(), kIOReturnBadArgument) << what;
    }
    EXPECT_TRUE(proxy.calls.empty());
    // The refusal for a null array must leave the capacity alone, so a caller can correct the
    // pointer and call again with the same count.
    EXPECT_EQ(count, 4u);
}

// A short structure is treated differently from a short list of scalars: the call succeeds and
// stores the bytes that came.
TEST(CallContractDescription, ShortReplyLeavesTheRestAsItWas) {
    RecordingProxy proxy;
    PellorinInstanceRec instance{};
    instance.proxy = &proxy;
    proxy.answer.structure = ramp(40);
    HardwareDescriptionRec description;
    std::memset(&description, 0x5A, sizeof description);
    EXPECT_EQ(GetHardwareDescription(&instance, &description), kIOReturnSuccess);
    const auto bytes = bytesOf(description);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40), ramp(40));
    // The record has 88 bytes and the reply 40, so the last 48 must still hold the fill value.
    // Callers who need defined contents there have to clear the record beforehand.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.end()),
              std::vector<uint8_t>(48, 0x5A));
}

}  // namespace
