// Output start and stop against the virtual card: the mode and flags the card gets, the
// conversion kind, picture size, rates and RGB capability kept for the frames.
#include <gtest/gtest.h>

#include <optional>

#include "OutputBuffers.h"
#include "OutputTestSupport.h"
#include "Pipeline.h"
#include "kernels/Kernels.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::output::testing {
namespace {

using qmh::pellorinsim::kSDAndHDModes;
using S = CardSelector;

// The cast comes before the shift because modes above 31 occur here, such as 38 for the 4K rows. A
// mode must stay below 64, since a longer shift is undefined.
constexpr uint64_t bit(uint32_t mode) {
    return uint64_t(1) << mode;
}
// The three film modes are the ones GetCentreCutModeForVideoOutputMode replaces by 5, 7 and 8.
// Modes 26 and 38 are not in kAll reliably, so the rows that need them add their bits themselves.
constexpr uint64_t kFilm = bit(20) | bit(21) | bit(22);
constexpr uint64_t kAll = kSDAndHDModes | kFilm;
// Rates are 16.16 fixed point: 0x00190000 is 25 * 65536, and 0x001DF852 is 29 + 63570/65536, about
// 29.97.
constexpr uint32_t k25 = 0x00190000, k50 = 0x00320000, k2997 = 0x001DF852, k5994 = 0x003BF0A4;
// Negative, so it cannot be mistaken for a real setting. The test must compare against it before
// casting the setting to uint32_t.
constexpr int kReadFails = -1;  // the card refuses to tell its conversion setting

// Rows are filled by position, so the order of these fields has to match the columns of
// kStartCases. In a row with a refused start, the fields after the status are zeros that no check
// compares with.
struct StartCase {
    const char* name;
    int setting;
    uint32_t mode;
    uint64_t modes;
    uint32_t cardFlags, cardFlags2, cardFlags3;
    // Flags of the request. They may reach the card with bits added: in "other bits pass" 0x41
    // arrives as 0x43, because the anamorphic start adds 0x2.
    uint32_t flags;
    // Expected: what the card got, and the state on success.
    uint32_t cardMode, cardModeFlags;
    // Also chooses which half of the test runs: the state checks on success, or the checks that
    // nothing was kept.
    IOReturn status;
    // `kind` and `converting` are independent. "centre cut NTSC" has kind 6 without converting, as
    // mode 0 is requested and shown, while "no down, 21 as 7" converts with kind 0.
    uint32_t kind, width, height, converting;
    // The two differ where frames arrive faster than the output shows them: 720p50 on PAL has k25
    // against k50, so two frames make one. Rows without a rate to keep expect 1 in both.
    uint32_t outputRate, requestedRate;
    // Two separate capabilities: "no RGB in SD" clears only the first, "no r210 output" only the
    // second.
    uint32_t rgbOK, r210OK;
};

// clang-format off
const StartCase kStartCases[] = {
    // name                 setting mode masks         flags            call   card mode/flags  status              kind W     H    conv out    req    rgb r210
    {"letterbox 720p50",      1,  17, kAll, 0x302, 0, 0, 0,            2, 0,     0,                   2, 720,  576,  1, k25,   k50,   1, 1},
    {"anamorphic 23.976",     2,   5, kAll, 0x302, 0, 0, 0,            0, 0x2,   0,                   5, 720,  486,  1, 1,     1,     1, 1},
    {"anamorphic 1080i25",    2,  11, kAll, 0x302, 0, 0, 0,            2, 0,     0,                   3, 720,  576,  1, k25,   k25,   1, 1},
    {"letterbox 1080i2997",   1,  12, kAll, 0x302, 0, 0, 0,            0, 0,     0,                   4, 720,  486,  1, k2997, k2997, 1, 1},
    {"cross 720p5994",        3,  18, kAll, 0x302, 0, 0, 0,            12, 0,    0,                   1, 1920, 1080, 1, k2997, k5994, 1, 1},
    {"centre cut NTSC",       4,   0, kAll, 0x302, 0, 0, 0,            0, 0,     0,                   6, 720,  486,  0, k2997, k2997, 1, 1},
    {"centre cut, no 12",     4,  12, kAll & ~bit(12), 0x302, 0, 0, 0, 0, 0,     0,                   4, 720,  486,  1, k2997, k2997, 1, 1},
    {"hardware setting",   1001,  17, kAll, 0x302, 0, 0, 0,            17, 0,    0,                   0, 1280, 720,  0, 1,     1,     1, 1},
    {"hardware, no 17",    1001,  17, kAll & ~bit(17), 0x302, 0, 0, 0, 2, 0,     0,                   2, 720,  576,  1, 1,     1,     1, 1},
    {"setting 0, no 17",      0,  17, kAll & ~bit(17), 0x302, 0, 0, 0, 2, 0,     0,                   2, 720,  576,  1, 1,     1,     1, 1},
    {"read fails, no 18", kReadFails, 18, kAll & ~bit(18), 0x302, 0, 0, 0, 0, 0, 0,                   4, 720,  486,  1, 1,     1,     1, 1},
    {"setting 5 keeps mode",  5,   8, kAll, 0x302, 0, 0, 0,            8, 0,     0,                   0, 1920, 1080, 0, k25,   k25,   1, 1},
    {"12 stands for 5",       0,   5, kAll & ~bit(5), 0x302, 0, 0, 0,  5, 0,     kIOReturnUnsupportedMode, 0, 0, 0, 0, 0, 0, 0, 0},
    {"no down, 21 as 7",      1,  21, kAll & ~bit(21), 0x302, 0, 0, 0x20, 7, 0x20, 0,               0, 1920, 1080, 1, 1,     1,     1, 1},
    {"no down, 17 as is",     1,  17, kAll & ~bit(17), 0x302, 0, 0, 0x20, 17, 0x20, kIOReturnUnsupportedMode, 0, 0, 0, 0, 0, 0, 0, 0},
    {"film as 1080",          0,  22, kAll & ~bit(22), 0x302, 0, 0, 0, 8, 0,     0,                   0, 1920, 1080, 1, 1,     1,     1, 1},
    {"other bits pass",       2,   5, kAll, 0x302, 0, 0, 0x41,         0, 0x43,  0,                   5, 720,  486,  1, 1,     1,     1, 1},
    {"1080p50 high rate",     0,  14, kAll, 0x312, 0, 0, 0,            14, 0,    0,                   0, 1920, 1080, 0, 1,     1,     0, 0},
    {"1080p25 high rate",     0,   8, kAll, 0x312, 0, 0, 0,            8, 0,     0,                   0, 1920, 1080, 0, 1,     1,     1, 1},
    {"no RGB in SD",          0,   0, kAll, 0x302, 0x8000, 0, 0,       0, 0,     0,                   0, 720,  486,  0, 1,     1,     0, 1},
    {"no RGB above SD",       0,  11, kAll, 0x30A, 0, 0, 0,            11, 0,    0,                   0, 1920, 1080, 0, 1,     1,     0, 1},
    {"no RGB above SD in SD", 0,   2, kAll, 0x30A, 0, 0, 0,            2, 0,     0,                   0, 720,  576,  0, 1,     1,     1, 1},
    {"double height",         0,  26, kAll | bit(26), 0x322, 0, 0, 0,  26, 0,    0,                   0, 1920, 2160, 0, 1,     1,     0, 0},
    {"4K without RGB",        0,  38, kAll | bit(38), 0x302, 0, 0, 0,  38, 0,    0,                   0, 3840, 2160, 0, 1,     1,     0, 0},
    {"4K with RGB",           0,  38, kAll | bit(38), 0x302, 0, 0x200, 0, 38, 0, 0,                   0, 3840, 2160, 0, 1,     1,     1, 1},
    {"no r210 output",        0,   8, kAll, 0x300, 0, 0, 0,            8, 0,     0,                   0, 1920, 1080, 0, 1,     1,     1, 0},
};
// clang-format on

class VideoOutputStart : public OutputCardTest, public ::testing::WithParamInterface<StartCase> {};

// Each row runs on a newly opened card, so the zeros expected after a refusal mean that the start
// wrote nothing. Keeping the state of an earlier output is tested in
// RefusedStartKeepsTheEarlierState.
TEST_P(VideoOutputStart, CardAndStateFollowTheTable) {
    const StartCase& t = GetParam();
    open(t.modes, t.cardFlags, t.cardFlags2, t.cardFlags3);
    // With the setting unreadable, the start still goes on: mode 18, absent from the card, ends as
    // mode 0 with kind 4 and both rates 1.
    if (t.setting == kReadFails) {
        card_->failSelector(S::GetVideoOutputDownconversionMode, kIOReturnError);
    } else {
        setSetting(uint32_t(t.setting));
    }
    // Drops whatever opening the card and writing the setting recorded, so the calls counted below
    // belong to this start.
    card_->clearCalls();
    // 99 is no mode of the table, so a refused start that wrote its result would show.
    uint32_t modeSet = 99;
    const IOReturn status =
        VideoOutputOn(instance_, t.mode, t.flags, nullptr, nullptr, 0, &modeSet);
    ASSERT_EQ(status, t.status);
    const auto calls = card_->callsOf(S::VideoOutputOn);
    // One call is expected for refused rows too: a refused mode is not tried again with a
    // substitute. The assertion also guards the access to calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].scalarsIn, (std::vector<uint64_t>{t.cardMode, t.cardModeFlags}));
    if (t.status != kIOReturnSuccess) {
        // Nothing of the refused start is kept.
        EXPECT_EQ(modeSet, 99u);
        EXPECT_EQ(instance_->outputWidth, 0u);
        EXPECT_EQ(instance_->outputConversionKind, 0u);
        EXPECT_EQ(instance_->allocator, nullptr);
        EXPECT_EQ(instance_->frameIdQueue, nullptr);
        return;
    }
    EXPECT_EQ(card_->output().displayMode, t.cardMode);
    EXPECT_EQ(modeSet, t.cardMode);
    EXPECT_EQ(instance_->outputConversionKind, t.kind);
    EXPECT_EQ(instance_->outputWidth, t.width);
    EXPECT_EQ(instance_->outputHeight, t.height);
    EXPECT_EQ(instance_->converting, t.converting);
    EXPECT_EQ(instance_->targetFrameRate, t.outputRate);
    EXPECT_EQ(instance_->requestedFrameRate, t.requestedRate);
    EXPECT_EQ(instance_->rgbOutputOK, t.rgbOK);
    EXPECT_EQ(instance_->r210OutputOK, t.r210OK);
    // Null callbacks were passed, so the default pair is installed, with the instance itself as
    // the refcon in place of the 0 given.
    EXPECT_EQ(instance_->allocator, &DefaultOutputAllocator);
    EXPECT_EQ(instance_->releaser, &DefaultOutputReleaser);
    EXPECT_EQ(instance_->refcon, long(reinterpret_cast<intptr_t>(instance_)));
    // A successful start creates the queue at once, before any frame, and the refused branch
    // expects none.
    ASSERT_NE(instance_->frameIdQueue, nullptr);
    EXPECT_TRUE(instance_->frameIdQueue->empty());
    EXPECT_EQ(instance_->heldFrame.frameBuffer, 0u);
}

// Test names may hold only letters, digits and underscores, so "centre cut, no 12" becomes
// "centre_cut__no_12". Names must also be unique, so two rows may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Table, VideoOutputStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // std::isalnum is undefined for negative values, which a plain
                                 // char can have.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

class VideoOutput : public OutputCardTest {
protected:
    // Returns the status instead of asserting it, so that tests can expect a refusal. The
    // allocator has to outlive any buffer the output still holds, because release goes through its
    // refCon.
    IOReturn startWith(uint32_t mode, RecordingAllocator& allocator) {
        return VideoOutputOn(instance_, mode, 0, RecordingAllocator::allocate,
                             RecordingAllocator::release, allocator.refCon(), nullptr);
    }
    // A fresh card's PAL letterbox output of 720p, buffers from `allocator`, with one frame
    // held for pairing and its id queued.
    void startAndHold(RecordingAllocator& allocator) {
        // A failed assertion here only leaves this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        open();
        // Setting 1 turns 720p50 into PAL at half the rate (kind 2 in the table), which is what
        // makes the first frame wait for a second.
        setSetting(1);
        ASSERT_EQ(startWith(17, allocator), kIOReturnSuccess);
        holdOneFrame();
        EXPECT_EQ(allocator.liveCount(), 1u);
    }

private:
    // Calls the conversion step directly instead of scheduling a frame, so the held state arises
    // without the card being sent one.
    void holdOneFrame() {
        // Two bytes per pixel give rows of 2560 bytes for 1280 pixels.
        picture_.assign(2560 * 720, 0x80);
        QuillmarshOutputFrameParamRec frame{};
        frame.frameBuffer = frameAddressValue(picture_.data());
        frame.rowBytes = 2560;
        frame.width = 1280;
        frame.height = 720;
        frame.pixelFormat = qmhFormat8BitYUV;
        frame.displayDuration = 1001;
        frame.displayTimeScale = 60000;
        frame.frameID = 9;
        unsigned w = 0, h = 0;
        unsigned long f = 0;
        void* buffer = nullptr;
        bool consumed = false;
        // The picture is 720 by 432 because 16:9 letterboxed in a 4:3 frame fills three quarters
        // of the 576 lines.
        ASSERT_EQ(ConversionFor720pFrames(
                      instance_, Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector, nullptr,
                      nullptr, nullptr, 720, 432, &frame, &w, &h, &f, &buffer, &consumed),
                  0);
        // `consumed` says the frame was kept for pairing and there is nothing to send yet. Without
        // it the release tests would have no buffer to look for.
        ASSERT_TRUE(consumed);
        ASSERT_NE(instance_->heldFrame.frameBuffer, 0u);
        ASSERT_EQ(instance_->frameIdQueue->size(), 1u);
    }

    // A member, because the frame carries only the address of these bytes.
    std::vector<uint8_t> picture_;
};

TEST_F(VideoOutput, MappingFunctionsWriteOnlyTheirSubstitutes) {
    struct Mapping {
        int (*map)(uint32_t, uint32_t*);
        // Requested mode first, its substitute second.
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
    };
    const Mapping mappings[] = {
        {GetDownconvertedModeForVideoOutputMode, {{5, 0}, {12, 0}, {18, 0}, {11, 2}, {17, 2}}},
        {GetCrossconvertedModeForVideoOutputMode, {{17, 11}, {18, 12}, {19, 13}}},
        {GetCentreCutModeForVideoOutputMode, {{20, 5}, {21, 7}, {22, 8}}},
    };
    for (const Mapping& m : mappings) {
        // Goes through unlisted modes as well, since a wrongly added substitute matters as much as
        // a missing one.
        for (uint32_t mode = 0; mode < 70; ++mode) {
            std::optional<uint32_t> expected;
            for (auto [from, to] : m.pairs) {
                if (from == mode) {
                    expected = to;
                }
            }
            // A value no mapping yields. Mode 5 downconverted must return 0 and write 0, while
            // mode 6 must return 1 and leave 777.
            uint32_t out = 777;
            const int result = m.map(mode, &out);
            EXPECT_EQ(result, expected ? 0 : 1) << mode;
            EXPECT_EQ(out, expected.value_or(777)) << mode;
        }
    }
}

// Whether a mode can be shown is answered as turning the output on then turns out, for every
// mode, setting, flag and several cards.
TEST_F(VideoOutput, ModeIsSupportedAnswersWhatOutputOnDoes) {
    // The masks force different choices: everything present, 720p50 and 720p5994 missing, only
    // NTSC and PAL, mode 5 missing while 12 is there, and only the targets of cross conversion.
    const uint64_t masks[] = {kAll, kSDAndHDModes & ~(bit(17) | bit(18)), bit(0) | bit(2),
                              (kAll & ~bit(5)) | bit(12), bit(11) | bit(12) | bit(13)};
    const uint32_t settings[] = {0, 1, 2, 3, 4, 7, 1001};
    // Counted so that the comparison cannot pass merely because almost every case gave the same
    // answer.
    int refused = 0, substituted = 0;
    for (uint64_t mask : masks) {
        open(mask);
        for (uint32_t setting : settings) {
            setSetting(setting);
            for (uint32_t flags : {0u, VideoOutputFlagNoDownconversion}) {
                for (uint32_t mode = 0; mode < 53; ++mode) {
                    SCOPED_TRACE(::testing::Message()
                                 << "mask " << std::hex << mask << std::dec << " setting "
                                 << setting << " flags " << flags << " mode " << mode);
                    // Neither 0 nor 1, so the checks below also prove that the answer is written
                    // in both outcomes.
                    uint32_t needs = 7;
                    // Asked before the start it predicts. The output is not turned off between
                    // rounds, so a start may replace one that is still running.
                    const uint32_t supported =
                        VideoOutputModeIsSupported(instance_, mode, flags, &needs);
                    uint32_t modeSet = 99;
                    const IOReturn status =
                        VideoOutputOn(instance_, mode, flags, nullptr, nullptr, 0, &modeSet);
                    ASSERT_EQ(supported, status == kIOReturnSuccess ? 1u : 0u);
                    if (status == kIOReturnSuccess) {
                        // `needs` tells whether the card shows another mode than requested: 17
                        // with setting 1 on the full mask ends as 2 and gives 1, with setting 1001
                        // it stays 17 and gives 0.
                        EXPECT_EQ(needs, modeSet != mode ? 1u : 0u);
                        substituted += modeSet != mode;
                    } else {
                        EXPECT_EQ(needs, 0u);
                        ++refused;
                    }
                }
            }
        }
    }
    // Both answers occur often.
    EXPECT_GT(refused, 100);
    EXPECT_GT(substituted, 100);
    EXPECT_EQ(VideoOutputModeIsSupported(nullptr, 0, 0, nullptr), 0u);
}

// The two functions report a missing instance with different statuses, and callers may depend on
// either.
TEST_F(VideoOutput, NullInstance) {
    EXPECT_EQ(VideoOutputOff(nullptr), kOutputStatusFailed);
    EXPECT_EQ(VideoOutputOn(nullptr, 0, 0, nullptr, nullptr, 0, nullptr), kIOReturnBadArgument);
}

// A refused start leaves the earlier output as it was: size, kind, allocator and held frame.
TEST_F(VideoOutput, RefusedStartKeepsTheEarlierState) {
    open();
    RecordingAllocator first;
    ASSERT_EQ(startWith(8, first), kIOReturnSuccess);
    // The copy holds the queue's pointer, so the later comparison checks that the same queue is
    // still in place, not what it contains.
    const PellorinInstanceRec before = *instance_;
    // Under this setting mode 17 would give 720 by 576 and kind 2 instead of 1920 by 1080 and kind
    // 0, so any state written too early would differ from the copy.
    setSetting(1);
    card_->failSelector(S::VideoOutputOn, kIOReturnNotReady, {.times = 1});
    RecordingAllocator second;
    EXPECT_EQ(startWith(17, second), kIOReturnNotReady);
    EXPECT_EQ(instance_->outputWidth, before.outputWidth);
    EXPECT_EQ(instance_->outputHeight, before.outputHeight);
    EXPECT_EQ(instance_->outputConversionKind, before.outputConversionKind);
    EXPECT_EQ(instance_->converting, before.converting);
    EXPECT_EQ(instance_->targetFrameRate, before.targetFrameRate);
    EXPECT_EQ(instance_->requestedFrameRate, before.requestedFrameRate);
    // The second allocator has a refCon of its own, which would appear here had the refused start
    // installed it.
    EXPECT_EQ(instance_->refcon, first.refCon());
    EXPECT_EQ(instance_->frameIdQueue, before.frameIdQueue);
    EXPECT_EQ(card_->output().displayMode, 8u);
}

// What the output state holds goes back through the releaser it came from when the output is
// turned off, started again or the card closed.
TEST_F(VideoOutput, HeldFrameAndQueueAreReleasedByTheirOwnReleaser) {
    enum class End { kOff, kRestart, kClose };
    for (End end : {End::kOff, End::kRestart, End::kClose}) {
        SCOPED_TRACE(int(end));
        // New in each round, so its count starts at zero. The close() at the end of the round
        // comes before it is destroyed.
        RecordingAllocator allocator;
        ASSERT_NO_FATAL_FAILURE(startAndHold(allocator));
        // Separate from the first allocator, so the counts tell whose buffers remain after the
        // restart.
        RecordingAllocator next;
        switch (end) {
            case End::kOff:
                ASSERT_EQ(VideoOutputOff(instance_), kIOReturnSuccess);
                EXPECT_EQ(instance_->frameIdQueue, nullptr);
                EXPECT_EQ(instance_->heldFrame.frameBuffer, 0u);
                break;
            case End::kRestart:
                // Same mode again: even then the held frame and its queued id are dropped, not
                // carried into the new output.
                ASSERT_EQ(startWith(17, next), kIOReturnSuccess);
                EXPECT_TRUE(instance_->frameIdQueue->empty());
                EXPECT_EQ(instance_->heldFrame.frameBuffer, 0u);
                break;
            case End::kClose:
                // The instance is not examined after this, as it is gone. The close() after the
                // switch then runs a second time, so the helper has to allow that.
                close();
                break;
        }
        EXPECT_EQ(allocator.liveCount(), 0u);
        EXPECT_EQ(next.liveCount(), 0u);
        close();
    }
}

// A refused stop keeps the held frame; the output still runs.
TEST_F(VideoOutput, RefusedStopKeepsTheState) {
    RecordingAllocator allocator;
    ASSERT_NO_FATAL_FAILURE(startAndHold(allocator));
    // Refuses once only, so the close() at the end can still stop the output and return the held
    // buffer.
    card_->failSelector(S::VideoOutputOff, kIOReturnNotReady, {.times = 1});
    EXPECT_EQ(VideoOutputOff(instance_), kIOReturnNotReady);
    EXPECT_NE(instance_->frameIdQueue, nullptr);
    // The held frame must survive, because the output goes on and the next frame may still be
    // paired with it.
    EXPECT_EQ(allocator.liveCount(), 1u);
    EXPECT_TRUE(card_->output().on);
    close();
    EXPECT_EQ(allocator.liveCount(), 0u);
}

}  // namespace
}  // namespace qmh::output::testing
