// Frames handed to the virtual card: shown at once or scheduled, converted, adapted to the card
// ('yuvA', token removal), marked as single fields, and who owns which buffer afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "OutputBuffers.h"
#include "OutputTestSupport.h"
#include "Pipeline.h"
#include "hardware/HardwareUserlandAccess.h"
#include "kernels/Kernels.h"

namespace qmh::output::testing {
namespace {

using Submission = RunningOutputTest;

TEST_F(Submission, DrawNowReleasesItsBufferWithTheDefaultAllocator) {
    startOutput(1, 12, 0x302, 0, true);  // NTSC letterbox
    const Source s = makeSource(qmhFormat8BitYUV, 1920, 1080, 1);
    const QuillmarshOutputFrameParamRec frame = frameOf(s);
    void* out = reinterpret_cast<void*>(1);
    int indicator = -1;
    ASSERT_EQ(DrawFrameNow(instance_, &frame, nullptr, &out, &indicator), kIOReturnSuccess);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(indicator, 0);
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, 720u);
    EXPECT_EQ(shown->height, 360u);
    EXPECT_EQ(shown->pixelFormat, qmhFormat8BitYUV);
}

// With the default allocator a scheduled frame's buffer reaches the caller, who frees it; it
// starts on a 64-byte boundary, where the kernels stream their stores.
TEST_F(Submission, DefaultAllocatorBuffersAreAlignedAndFreedByTheCaller) {
    startOutput(0, 12, 0x30a, 0, true);  // 1080 ARGB on a card without RGB above SD
    const Source s = makeSource(qmhFormat8BitARGB, 1920, 1080, 11);
    const Scheduled f = schedule(instance_, ntscFrameOf(s));
    ASSERT_EQ(f.status, kIOReturnSuccess);
    void* out = f.out;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out) % 64, 0u);
    EXPECT_EQ(f.work.pixelFormat, qmhFormat8BitYUV);
    std::vector<uint8_t> expected(3840 * 1080);
    Format_Conversion_ARGB_to_HD_2vuy_Vector(s.data(), expected.data(), 1920, 7680, 3840, 1080);
    EXPECT_EQ(std::memcmp(out, expected.data(), expected.size()), 0);
    ASSERT_EQ(StopScheduledPlayback(instance_, 0, -1, nullptr), kIOReturnSuccess);
    std::free(out);
    for (const int size : {0, 1, 100, 4147216}) {
        void* b = DefaultOutputAllocator(size, 0);
        ASSERT_NE(b, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u) << size;
        std::memset(b, 0, size_t(size));
        DefaultOutputReleaser(b, 0);
    }
    EXPECT_EQ(DefaultOutputAllocator(-1, 0), nullptr);
}

// Released buffers come back for requests they cover, the smallest that does first; a
// request none covers, or one while they are out, gets a buffer of its own.
TEST(DefaultAllocator, HandsReleasedBuffersOutAgainForRequestsTheyCover) {
    // Whatever earlier tests left released goes back to free() first.
    for (int i = 0; i < 8; ++i) {
        std::free(DefaultOutputAllocator(1, 0));
    }
    const int kLarge = 3 << 20, kSmall = 1 << 20;
    void* large = DefaultOutputAllocator(kLarge, 0);
    void* small = DefaultOutputAllocator(kSmall, 0);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(large, small);
    DefaultOutputReleaser(large, 0);
    DefaultOutputReleaser(small, 0);
    void* larger = DefaultOutputAllocator(kLarge + 1, 0);  // covered by neither
    EXPECT_NE(larger, large);
    EXPECT_NE(larger, small);
    EXPECT_EQ(DefaultOutputAllocator(kSmall / 2, 0), small);  // the smallest that covers it
    EXPECT_EQ(DefaultOutputAllocator(kSmall / 2, 0), large);
    void* fresh = DefaultOutputAllocator(kSmall / 2, 0);  // none left
    EXPECT_NE(fresh, small);
    EXPECT_NE(fresh, large);
    for (void* b : {large, small, larger, fresh}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
        std::memset(b, 0, size_t(kSmall / 2));
    }
    // More released than are kept: the rest go back to free() (the sanitizer build sees a
    // buffer lost or freed twice).
    for (void* b : {large, small, larger, fresh}) {
        DefaultOutputReleaser(b, 0);
    }
    for (int i = 0; i < 8; ++i) {
        std::free(DefaultOutputAllocator(1, 0));
    }
}

TEST_F(Submission, DrawNowHandsTheCallersAllocatorsBufferBack) {
    startOutput(1, 12);
    const Source s = makeSource(qmhFormat8BitYUV, 1920, 1080, 2);
    const QuillmarshOutputFrameParamRec frame = frameOf(s);
    QuillmarshOutputFrameParamRec work{};
    void* out = nullptr;
    int indicator = -1;
    ASSERT_EQ(DrawFrameNow(instance_, &frame, &work, &out, &indicator), kIOReturnSuccess);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(allocator_.isLive(out));
    EXPECT_EQ(indicator, 1);
    EXPECT_EQ(work.frameBuffer, frameAddressValue(out));
    EXPECT_EQ(work.displayTimeScale, 0u);
    std::vector<uint8_t> expected(549120);
    Downconvert_1920x1080_2vuy_to_NTSC_Letterbox_Vector(s.data(), expected.data(), 3840);
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(std::memcmp(shown->bytes.data(), expected.data(), 1440 * 360), 0);
    RecordingAllocator::release(out, allocator_.refCon());

    // Without an out pointer, or refused by the card, the buffer goes back at once.
    ASSERT_EQ(DrawFrameNow(instance_, &frame, nullptr, nullptr, &indicator), kIOReturnSuccess);
    EXPECT_EQ(indicator, 0);
    EXPECT_EQ(allocator_.liveCount(), 0u);
    card_->failSelector(CardSelector::DrawFrameNow, kIOReturnNoMemory, {.times = 1});
    EXPECT_EQ(DrawFrameNow(instance_, &frame, nullptr, &out, &indicator), kIOReturnNoMemory);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(allocator_.liveCount(), 0u);
}

// RGB on a card that takes it as 'yuvA' in SD: a new buffer of 16-byte rows and 32 spare bytes;
// a buffer already made for the frame is converted in place.
TEST_F(Submission, RgbBecomesYuvaOnCardsThatNeedIt) {
    startOutput(0, 0, 0x380);
    const Source s = makeSource(qmhFormat8BitARGB, 720, 486, 3);
    const QuillmarshOutputFrameParamRec frame = frameOf(s);
    void* out = nullptr;
    int indicator = -1;
    ASSERT_EQ(DrawFrameNow(instance_, &frame, nullptr, &out, &indicator), kIOReturnSuccess);
    ASSERT_EQ(allocator_.sizes.size(), 1u);
    EXPECT_EQ(allocator_.sizes[0], 486 * 2880 + 32);
    EXPECT_EQ(indicator, 0);
    std::vector<uint8_t> expected(486 * 2880 + 32);
    Format_Conversion_ARGB_to_SD_YUVA_Vector(s.data(), expected.data(), 720, 2880, 2880, 486);
    auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->pixelFormat, qmhFormat10BitYUVA);
    EXPECT_EQ(std::memcmp(shown->bytes.data(), expected.data(), 486 * 2880), 0);
    RecordingAllocator::release(out, allocator_.refCon());

    // 10-bit RGBX becomes 'BGRA' in a buffer of its own, then 'yuvA' in that buffer.
    const Source x = makeSource(qmhFormat10BitRGBX_FULL, 720, 486, 4);
    const QuillmarshOutputFrameParamRec rgbx = frameOf(x);
    allocator_.sizes.clear();
    ASSERT_EQ(DrawFrameNow(instance_, &rgbx, nullptr, &out, &indicator), kIOReturnSuccess);
    EXPECT_EQ(allocator_.sizes, std::vector<int>{486 * 2880 + 32});
    std::vector<uint8_t> bgra(486 * 2880 + 32);
    Format_Conversion_R10B_to_BGRA_Vector(x.data(), bgra.data(), 720, 2880, 2880, 486);
    Format_Conversion_BGRA_to_SD_YUVA_Vector(bgra.data(), expected.data(), 720, 2880, 2880, 486);
    shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->pixelFormat, qmhFormat10BitYUVA);
    EXPECT_EQ(std::memcmp(shown->bytes.data(), expected.data(), 486 * 2880), 0);
    RecordingAllocator::release(out, allocator_.refCon());
}

TEST_F(Submission, TokenValuesAreReplacedInACopy) {
    startOutput(0, 14, 0x40000302);
    Source s = makeSource(qmhFormat8BitBGRA, 1920, 1080, 5);
    const uint8_t token[4] = {0xFF, 0xFF, 0x00, 0x00};  // 0x0000FFFF little-endian
    for (size_t at : {size_t(0), size_t(4 * 1000), s.bytes.size() - 4}) {
        std::memcpy(s.bytes.data() + at, token, 4);
    }
    const std::vector<uint8_t> before = s.bytes;
    const QuillmarshOutputFrameParamRec frame = frameOf(s);
    ASSERT_EQ(DrawFrameNow(instance_, &frame, nullptr, nullptr, nullptr), kIOReturnSuccess);
    EXPECT_EQ(s.bytes, before);
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    std::vector<uint8_t> expected = before;
    for (size_t i = 0; i < expected.size(); i += 4) {
        if (std::memcmp(&expected[i], token, 4) == 0) {
            expected[i + 1] = 0xFE;
        }
    }
    EXPECT_EQ(shown->bytes, expected);
    EXPECT_EQ(allocator_.sizes, std::vector<int>{7680 * 1080});
}

TEST_F(Submission, HalfHeightFramesAreSingleFields) {
    startOutput(0, 0);
    struct Row {
        uint32_t height;
        bool single;
    };
    for (const Row r : {Row{243, true}, Row{240, true}, Row{486, false}, Row{241, false}}) {
        const Source s = makeSource(qmhFormat8BitYUV, 720, r.height, 6);
        const QuillmarshOutputFrameParamRec frame = frameOf(s);
        ASSERT_EQ(DrawFrameNow(instance_, &frame, nullptr, nullptr, nullptr), kIOReturnSuccess);
        const auto shown = card_->lastOutputFrame();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ((shown->frameFlags & FrameFlagSingleField) != 0, r.single) << r.height;
    }
}

TEST_F(Submission, ScheduleWithoutWorkRecordSendsTheCallersRecord) {
    startOutput(0, 0);
    const Source s = makeSource(qmhFormat8BitYUV, 1920, 1080, 7);  // wider than the output
    const QuillmarshOutputFrameParamRec frame = ntscFrameOf(s);
    uint32_t reply = 0;
    card_->clearCalls();
    // The card refuses a frame wider than its output; what matters is what it was given.
    ScheduleFrame(instance_, &frame, 0, &reply, nullptr, nullptr, nullptr, nullptr);
    const auto calls = card_->callsOf(CardSelector::ScheduleFrame);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].structIn.size(), sizeof frame);
    EXPECT_EQ(std::memcmp(calls[0].structIn.data(), &frame, sizeof frame), 0);
    EXPECT_EQ(allocator_.allocations, 0);
}

TEST_F(Submission, MisalignedUnconvertedFrameIsRealignedForTheCaller) {
    startOutput(0, 0);
    const Source s = makeSource(qmhFormat8BitYUV, 720, 487, 8);  // one spare row for the shift
    QuillmarshOutputFrameParamRec frame = ntscFrameOf(s);
    frame.frameBuffer += 4;
    frame.height = 486;
    uint32_t zero = 9;
    const Scheduled f = schedule(instance_, frame, &zero);
    ASSERT_EQ(f.status, kIOReturnSuccess);
    void* out = f.out;
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(allocator_.isLive(out));
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(f.indicator, 1);
    EXPECT_EQ(f.work.frameBuffer, frameAddressValue(out));
    EXPECT_EQ(std::memcmp(out, s.data() + 4, 1440), 0);
    ASSERT_EQ(StopScheduledPlayback(instance_, 0, -1, nullptr), kIOReturnSuccess);
    RecordingAllocator::release(out, allocator_.refCon());
}

TEST_F(Submission, ErrorsAreStatusesNotCrashes) {
    open();
    const Source s = makeSource(qmhFormat8BitYUV, 1920, 1080, 9);
    const QuillmarshOutputFrameParamRec frame = frameOf(s);
    QuillmarshOutputFrameParamRec work{};
    void* out = nullptr;
    int indicator = 0;
    uint32_t reply = 0;
    // Before any successful start.
    EXPECT_EQ(DrawFrameNow(instance_, &frame, nullptr, &out, &indicator), kOutputStatusFailed);
    EXPECT_EQ(ScheduleFrame(instance_, &frame, 0, &reply, &work, &out, nullptr, &indicator),
              kOutputStatusFailed);
    ASSERT_EQ(VideoOutputOn(instance_, 12, 0, RecordingAllocator::allocate,
                            RecordingAllocator::release, allocator_.refCon(), nullptr),
              kIOReturnSuccess);
    // Required outputs missing, no instance, no frame.
    EXPECT_EQ(ScheduleFrame(instance_, &frame, 0, &reply, &work, nullptr, nullptr, &indicator),
              kIOReturnBadArgument);
    EXPECT_EQ(ScheduleFrame(instance_, &frame, 0, &reply, &work, &out, nullptr, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(DrawFrameNow(nullptr, &frame, nullptr, nullptr, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(DrawFrameNow(instance_, nullptr, nullptr, nullptr, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(StartScheduledPlayback(nullptr, 0, 0, 0), kIOReturnBadArgument);
    uint32_t count = 4;
    uint8_t entries[8];
    EXPECT_NE(GetCompletedPlaybackFrames(nullptr, entries, &count), kIOReturnSuccess);
    EXPECT_NE(StopScheduledPlayback(nullptr, 0, 0, nullptr), kIOReturnSuccess);
}

// A failed allocation on a path, or a buffer the kernels cannot use (not 16-byte aligned):
// status 1, nothing sent, nothing left.
TEST_F(Submission, FailedAllocationsSendNothing) {
    startOutput(0, 0, 0x380);                                                // 'yuvA' card
    const Source rgbx = makeSource(qmhFormat10BitRGBX_FULL, 1440, 486, 10);  // cut, to 'BGRA'
    const Source argb = makeSource(qmhFormat8BitARGB, 720, 486, 11);  // 'yuvA' in a new buffer
    card_->clearCalls();
    for (const int misalignBy : {0, 4, 8}) {
        SCOPED_TRACE(misalignBy == 0 ? "null buffer" : "misaligned buffer");
        allocator_.misalignBy = misalignBy;
        const auto fail = [&] {
            allocator_.failAt = misalignBy == 0 ? allocator_.allocations + 1 : 0;
        };
        for (const Source* s : {&rgbx, &argb}) {
            const QuillmarshOutputFrameParamRec frame = frameOf(*s);
            fail();
            void* out = nullptr;
            int indicator = -1;
            const int allocations = allocator_.allocations;
            EXPECT_EQ(DrawFrameNow(instance_, &frame, nullptr, &out, &indicator),
                      kOutputStatusFailed);
            EXPECT_EQ(allocator_.allocations, allocations + 1);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(allocator_.liveCount(), 0u);
            fail();
            const Scheduled f = schedule(instance_, frame);
            EXPECT_EQ(f.status, kOutputStatusFailed);
            EXPECT_EQ(f.out, nullptr);
            EXPECT_EQ(allocator_.liveCount(), 0u);
        }
    }
    allocator_.misalignBy = 0;
    EXPECT_TRUE(card_->calls().empty());
}

TEST_F(Submission, GammaPathWritesTheDrawNowBuffer) {
    startOutput(0, 0);
    Source s = makeSource(qmhFormat8BitARGB, 720, 486, 11);
    QuillmarshOutputFrameParamRec frame = frameOf(s);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = uint8_t(255 - i);
    }
    card_->clearCalls();
    ASSERT_EQ(DrawFrameNowWithGammaCorrection(instance_, &frame, table), kIOReturnSuccess);
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    std::vector<uint8_t> expected(s.bytes.size());
    GammaCorrectARGB(s.data(), expected.data(), 720, 2880, 2880, 486, table);
    EXPECT_EQ(shown->bytes, expected);
    EXPECT_EQ(allocator_.allocations, 0);

    // Not for 'BGRA', nor for a frame of another size: no driver call.
    card_->clearCalls();
    frame.pixelFormat = qmhFormat8BitBGRA;
    EXPECT_EQ(DrawFrameNowWithGammaCorrection(instance_, &frame, table), kOutputStatusFailed);
    frame.pixelFormat = qmhFormat8BitARGB;
    frame.height = 480;
    EXPECT_EQ(DrawFrameNowWithGammaCorrection(instance_, &frame, table), kOutputStatusFailed);
    EXPECT_TRUE(card_->calls().empty());
}

}  // namespace
}  // namespace qmh::output::testing
