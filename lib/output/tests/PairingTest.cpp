// 720p pairing: sequences of frames on a running output, checked against the field kernels
// run directly, with an allocator that records every buffer and fails on request.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "OutputBuffers.h"
#include "OutputTestSupport.h"
#include "Pipeline.h"
#include "kernels/Kernels.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::output::testing {
namespace {

// With the default duration 1001 and scale 60000 a frame asks to be paired, since 1001 is below
// twice 60000; passing 0 and 0 asks for it to be shown at once. displayTime grows with the id,
// 1000 for id 1 and 2000 for id 2, so a result tells which frame's time it carries.
QuillmarshOutputFrameParamRec makeFrame(const Source& s, uint8_t id, uint64_t duration = 1001,
                                        uint64_t timeScale = 60000, uint32_t flags = 0) {
    QuillmarshOutputFrameParamRec f = frameOf(s, id);
    f.frameFlags = flags;
    f.displayTime = 1000u * id;
    f.displayDuration = duration;
    f.displayTimeScale = timeScale;
    return f;
}

// The kernels the dispatcher gives for 1280 x 720 sources on one output.
struct Kernels {
    // The order of these four is that of the kernel arguments of ConversionFor720pFrames, and the
    // tables fill them by position. A null entry means the output has no kernel for that
    // conversion.
    FieldConversionKernel yuv8, yuv10, yuv10To8, rgb32;
    // Width and height in pixels of the whole picture, both fields together; one call of a kernel
    // fills the rows of one field.
    unsigned outW, outH;
};
const Kernels kPalLetterbox = {Downconvert_1280x720_2vuy_to_PAL_Letterbox_Vector,
                               Downconvert_1280x720_v210_to_PAL_Letterbox_Vector,
                               nullptr,
                               Downconvert_1280x720_RGB32_to_PAL_Letterbox_Vector,
                               720,
                               432};

// What one conversion call answers. The starting values matter: -1 is neither of the two statuses
// the tests expect, 0 and 1, and the null and zeros show that a call which held or refused a frame
// reported no picture.
struct Result {
    int status = -1;
    bool consumed = false;
    void* buffer = nullptr;
    unsigned width = 0, height = 0;
    unsigned long format = 0;
};

// A test calls start() first and then passes its frames through Run(). A result that carries a
// buffer has to be given back once, by take() or by releaseFrameBuffer, or the allocator goes on
// counting it as live.
class Pairing : public RunningOutputTest {
protected:
    // An output of `mode` with the card's conversion `setting` on a card with these flags.
    void start(uint32_t setting = 1, uint32_t mode = 17, uint32_t flags = 0x302,
               uint32_t flags2 = 0) {
        startOutput(setting, mode, flags, flags2);
    }
    Result Run(QuillmarshOutputFrameParamRec& frame, const Kernels& k = kPalLetterbox) {
        // The frame goes in by address and may be rewritten: when a pair is complete, the second
        // frame's record takes over the first one's time and the summed duration. Tests that
        // expect an untouched record keep a copy from before the call.
        Result r;
        r.status =
            ConversionFor720pFrames(instance_, k.yuv8, k.yuv10, k.yuv10To8, k.rgb32, k.outW, k.outH,
                                    &frame, &r.width, &r.height, &r.format, &r.buffer, &r.consumed);
        return r;
    }
    // The picture bytes of a converted result, and the buffer given back.
    std::vector<uint8_t> take(const Result& r, size_t pictureBytes) {
        // The result must carry a buffer. Its bytes are copied before the release, as the memory
        // is no longer the test's afterwards, and the scratch room behind the picture is left out
        // of the comparison.
        EXPECT_TRUE(allocator_.isLive(r.buffer));
        const auto* p = static_cast<const uint8_t*>(r.buffer);
        std::vector<uint8_t> picture(p, p + pictureBytes);
        releaseFrameBuffer(instance_, r.buffer);
        return picture;
    }
};

size_t pictureBytes(uint32_t format, const Kernels& k) {
    // 'v210' packs 6 pixels into 16 bytes, so a row of 720 takes 8 * 720 / 3 = 1920 bytes; '2vuy'
    // takes 1440 and the 32-bit formats 2880. The division is exact for the output widths used
    // here, 720 and 1920, as both are multiples of 3.
    const size_t row = format == qmhFormat10BitYUV  ? 8 * k.outW / 3
                       : format == qmhFormat8BitYUV ? 2 * k.outW
                                                    : 4 * k.outW;
    return row * k.outH;
}

// Field 0 from one source, field 1 from another, by one kernel: the expected picture.
std::vector<uint8_t> oracle(FieldConversionKernel kernel, uint32_t format, const Kernels& k,
                            const void* first, int32_t firstRowBytes, const void* second,
                            int32_t secondRowBytes) {
    // The kernels need room past the picture, so the buffer is made with pairedPictureBytes and
    // cut to the picture after both fields are written. Passing one source as first and second
    // gives the picture expected of a frame that is shown unpaired.
    std::vector<uint8_t> picture(pairedPictureBytes(format, k.outW, k.outH));
    kernel(first, picture.data(), firstRowBytes, 0);
    kernel(second, picture.data(), secondRowBytes, 1);
    picture.resize(pictureBytes(format, k));
    return picture;
}

TEST_F(Pairing, TwoScheduledFramesBecomeOnePicture) {
    start();
    const Source a = makeSource(qmhFormat8BitYUV, 1280, 720, 1);
    const Source b = makeSource(qmhFormat8BitYUV, 1280, 720, 2);
    QuillmarshOutputFrameParamRec first = makeFrame(a, 1);
    const QuillmarshOutputFrameParamRec firstBefore = first;
    const Result r1 = Run(first);
    EXPECT_EQ(r1.status, 0);
    EXPECT_TRUE(r1.consumed);
    EXPECT_EQ(r1.buffer, nullptr);
    EXPECT_EQ(std::memcmp(&first, &firstBefore, sizeof first), 0);
    // The first frame gets no picture of its own, so its id waits in this queue until completed
    // frames are collected; without the queue the id would be lost.
    ASSERT_EQ(instance_->frameIdQueue->size(), 1u);
    EXPECT_EQ(instance_->frameIdQueue->front(), 1);
    // The live buffer is the half-filled picture, with field 0 written and field 1 still to come.
    EXPECT_EQ(allocator_.liveCount(), 1u);

    QuillmarshOutputFrameParamRec second = makeFrame(b, 2);
    const Result r2 = Run(second);
    ASSERT_EQ(r2.status, 0);
    EXPECT_FALSE(r2.consumed);
    EXPECT_EQ(r2.width, 720u);
    EXPECT_EQ(r2.height, 432u);
    EXPECT_EQ(r2.format, qmhFormat8BitYUV);
    // 1440 * 432 = 622080 bytes of picture and 30720 of scratch behind it.
    EXPECT_EQ(allocator_.sizeOf(r2.buffer), 652800);
    EXPECT_EQ(second.displayTime, 1000u);  // the first frame's
    // 1001 + 1001: the picture stands for both frames, from the start of the first.
    EXPECT_EQ(second.displayDuration, 2002u);
    // Nothing may stay held once the pair is complete, or the next frame would be taken for the
    // second half of a finished picture.
    EXPECT_EQ(instance_->heldFrame.frameBuffer, 0u);
    // Still just id 1, because the second frame's id travels with the record that describes the
    // picture.
    EXPECT_EQ(instance_->frameIdQueue->size(), 1u);
    EXPECT_EQ(take(r2, pictureBytes(qmhFormat8BitYUV, kPalLetterbox)),
              oracle(kPalLetterbox.yuv8, qmhFormat8BitYUV, kPalLetterbox, a.bytes.data(),
                     int32_t(a.stride), b.bytes.data(), int32_t(b.stride)));
}

// Which frames pair: fields 144 (low 32 bits) against twice field 152, and the flag.
TEST_F(Pairing, PairingDecision) {
    struct Decision {
        uint64_t duration;
        uint64_t timeScale;
        uint32_t flags;
        bool paired;
    };
    // The last two rows show that the doubling is not cut to 32 bits: twice 0x80000000 is
    // 0x100000000, above 0xFFFFFFFF, while twice 0x7FFFFFFF is 0xFFFFFFFE, one below it. The
    // numbers 5 and 3 appear both with and without the flag, so there the flag alone decides. A
    // zero duration with an all-ones scale must not pair either, although a plain unsigned
    // comparison would say it does.
    const Decision decisions[] = {
        {1001, 60000, 0, true},
        {0x100000005, 3, 0, true},  // only the low 32 bits count: 5 < 6
        {6, 3, 0, false},
        {5, 3, FrameFlagNoPairing, false},
        {0, 0, 0, false},  // shown at once
        {0, uint64_t(-1), 0, false},
        {0xFFFFFFFF, 0x80000000, 0, true},
        {0xFFFFFFFF, 0x7FFFFFFF, 0, false},
    };
    start();
    const Source a = makeSource(qmhFormat8BitYUV, 1280, 720, 3);
    for (const Decision& d : decisions) {
        SCOPED_TRACE(::testing::Message() << d.duration << " " << d.timeScale << " " << d.flags);
        QuillmarshOutputFrameParamRec frame = makeFrame(a, 5, d.duration, d.timeScale, d.flags);
        const Result r = Run(frame);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.consumed, d.paired);
        if (d.paired) {
            // The next unpaired frame drops what is held.
            QuillmarshOutputFrameParamRec alone = makeFrame(a, 6, 0, 0);
            // This also empties the held slot for the next round, whose frame would otherwise
            // complete this pair instead of being judged by itself. The call returns a picture of
            // its own, which has to be given back too.
            const Result dropped = Run(alone);
            ASSERT_NE(dropped.buffer, nullptr);
            releaseFrameBuffer(instance_, dropped.buffer);
        } else {
            // An unpaired frame fills both fields from its own rows, hence the same source twice.
            EXPECT_EQ(take(r, pictureBytes(qmhFormat8BitYUV, kPalLetterbox)),
                      oracle(kPalLetterbox.yuv8, qmhFormat8BitYUV, kPalLetterbox, a.bytes.data(),
                             int32_t(a.stride), a.bytes.data(), int32_t(a.stride)));
        }
        EXPECT_EQ(allocator_.liveCount(), 0u);
    }
}

TEST_F(Pairing, FrameShownAtOnceDropsTheHeldOne) {
    start(3, 18);  // 1080i cross-conversion
    const Kernels cross = {Crossconvert_1280x720_2vuy_to_1080i_Vector,
                           Crossconvert_1280x720_v210_to_1080i_Vector,
                           Crossconvert_1280x720_v210_to_1080i_2vuy_Vector,
                           Crossconvert_1280x720_RGB32_to_1080i_Vector,
                           1920,
                           1080};
    const Source a = makeSource(qmhFormat8BitYUV, 1280, 720, 4);
    const Source c = makeSource(qmhFormat8BitYUV, 1280, 720, 5);
    QuillmarshOutputFrameParamRec first = makeFrame(a, 1);
    ASSERT_TRUE(Run(first, cross).consumed);
    QuillmarshOutputFrameParamRec now = makeFrame(c, 2, 0, 0);
    const Result r = Run(now, cross);
    ASSERT_EQ(r.status, 0);
    // Counted before take(), so the one live buffer is the new picture.
    EXPECT_EQ(allocator_.liveCount(), 1u);  // the held picture went back
    // Both fields come from the second source; rows of the first would mean that the new frame had
    // been merged into the held picture.
    EXPECT_EQ(take(r, pictureBytes(qmhFormat8BitYUV, cross)),
              oracle(cross.yuv8, qmhFormat8BitYUV, cross, c.bytes.data(), int32_t(c.stride),
                     c.bytes.data(), int32_t(c.stride)));
}

TEST_F(Pairing, SecondFrameInTheOtherRowOrderIsReadUpwards) {
    start();
    const Source a = makeSource(qmhFormat8BitYUV, 1280, 720, 6);
    const Source b = makeSource(qmhFormat8BitYUV, 1280, 720, 7);
    QuillmarshOutputFrameParamRec first = makeFrame(a, 1);
    ASSERT_TRUE(Run(first).consumed);
    QuillmarshOutputFrameParamRec second = makeFrame(b, 2, 1001, 60000, FrameFlagRowsReversed);
    const Result r = Run(second);
    ASSERT_EQ(r.status, 0);
    // The picture is written in normal row order, so the flag has to be gone from the record, or a
    // later reader would turn the picture over again.
    EXPECT_EQ(second.frameFlags & FrameFlagRowsReversed, 0u);
    // Reading upwards means starting at the last row and stepping back: with rows of 2560 bytes
    // the pointer starts 2560 * 719 = 1840640 bytes in and the row step is -2560. The first
    // frame's field is read downwards as usual.
    EXPECT_EQ(
        take(r, pictureBytes(qmhFormat8BitYUV, kPalLetterbox)),
        oracle(kPalLetterbox.yuv8, qmhFormat8BitYUV, kPalLetterbox, a.bytes.data(),
               int32_t(a.stride), b.bytes.data() + size_t(b.stride) * 719, -int32_t(b.stride)));
}

// A held 'v210' half picture meets a '2vuy' frame: it becomes '2vuy' in a buffer with room for
// the '2vuy' kernel's scratch (the address sanitizer sees any write past it).
TEST_F(Pairing, HeldPictureInAnotherFormatBecomes2vuy) {
    start();
    const Source a = makeSource(qmhFormat10BitYUV, 1280, 720, 8);
    const Source b = makeSource(qmhFormat8BitYUV, 1280, 720, 9);
    QuillmarshOutputFrameParamRec first = makeFrame(a, 1);
    ASSERT_TRUE(Run(first).consumed);
    // This output has no 'v210' to '2vuy' kernel, and the half picture is held in the format it
    // came in. What to do about the mismatch is settled when the partner arrives.
    EXPECT_EQ(instance_->heldFrame.pixelFormat, qmhFormat10BitYUV);
    QuillmarshOutputFrameParamRec second = makeFrame(b, 2);
    const Result r = Run(second);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.format, qmhFormat8BitYUV);
    // At least this size, not exactly it: a larger buffer is fine as long as the '2vuy' kernel's
    // scratch fits behind the picture.
    EXPECT_GE(allocator_.sizeOf(r.buffer), int(pairedPictureBytes(qmhFormat8BitYUV, 720, 432)));

    std::vector<uint8_t> held(pairedPictureBytes(qmhFormat10BitYUV, 720, 432));
    // The order of these steps matters. Field 0 is made as 'v210', then all 432 rows are converted
    // from 1920 to 1440 bytes each, and field 1 is written last. The conversion covers the rows of
    // both fields, so running it after field 1 would overwrite that field.
    kPalLetterbox.yuv10(a.bytes.data(), held.data(), int32_t(a.stride), 0);
    std::vector<uint8_t> expected(pairedPictureBytes(qmhFormat8BitYUV, 720, 432));
    Format_Conversion_v210_to_2vuy_Vector(held.data(), expected.data(), 720, 1920, 1440, 432);
    kPalLetterbox.yuv8(b.bytes.data(), expected.data(), int32_t(b.stride), 1);
    expected.resize(pictureBytes(qmhFormat8BitYUV, kPalLetterbox));
    EXPECT_EQ(take(r, expected.size()), expected);
}

// A held '2vuy' half picture meets a 'v210' frame: the frame is brought to '2vuy' first.
TEST_F(Pairing, FrameInAnotherFormatBecomes2vuy) {
    start();
    const Source a = makeSource(qmhFormat8BitYUV, 1280, 720, 10);
    const Source b = makeSource(qmhFormat10BitYUV, 1280, 720, 11);
    QuillmarshOutputFrameParamRec first = makeFrame(a, 1);
    ASSERT_TRUE(Run(first).consumed);
    QuillmarshOutputFrameParamRec second = makeFrame(b, 2);
    const Result r = Run(second);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.format, qmhFormat8BitYUV);
    // 721 rows for a picture of 720 leave the conversion one spare row at the end.
    std::vector<uint8_t> b2vuy(size_t(2560) * 721);
    Format_Conversion_v210_to_2vuy_Vector(b.bytes.data(), b2vuy.data(), 1280, int32_t(b.stride),
                                          2560, 720);
    EXPECT_EQ(take(r, pictureBytes(qmhFormat8BitYUV, kPalLetterbox)),
              oracle(kPalLetterbox.yuv8, qmhFormat8BitYUV, kPalLetterbox, a.bytes.data(),
                     int32_t(a.stride), b2vuy.data(), 2560));
    EXPECT_EQ(allocator_.liveCount(), 0u);  // the temporary copy went back
}

// RGB on an output that takes none goes through a '2vuy' copy, with the matrix of the
// output's width: BT.601 on SD, BT.709 on 1080i even for a narrow frame.
TEST_F(Pairing, RgbWithoutRgbOutputUsesTheOutputsMatrix) {
    // Each case names the matrix that must have been used and the one that must not, so a picture
    // made with the wrong one is caught from both sides.
    struct Case {
        uint32_t setting, mode, flags, flags2;
        Kernels kernels;
        uint32_t width, height;
        RowConversionKernel matrix, otherMatrix;
    };
    const Case cases[] = {
        {1, 17, 0x302, 0x8000, kPalLetterbox, 1280, 720, Format_Conversion_BGRA_to_SD_2vuy_Vector,
         Format_Conversion_BGRA_to_HD_2vuy_Vector},
        {3,
         17,
         0x30A,
         0,
         {Crossconvert_640x360_2vuy_to_1080i_Vector, nullptr, nullptr, nullptr, 1920, 1080},
         640,
         360,
         Format_Conversion_BGRA_to_HD_2vuy_Vector,
         Format_Conversion_BGRA_to_SD_2vuy_Vector},
    };
    for (const Case& c : cases) {
        start(c.setting, c.mode, c.flags, c.flags2);
        // A check on the case itself: if the output took RGB, the frame would not need the '2vuy'
        // copy and the comparisons below would prove nothing about it.
        ASSERT_EQ(instance_->rgbOutputOK, 0u);
        const Source s = makeSource(qmhFormat8BitBGRA, c.width, c.height, 12);
        QuillmarshOutputFrameParamRec frame = makeFrame(s, 1, 0, 0);
        const Result r = Run(frame, c.kernels);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.format, qmhFormat8BitYUV);
        // The first allocation is the temporary copy with its spare row: 2 * 1280 * 721 = 1845760
        // bytes for the wide frame and 2 * 640 * 361 = 462080 for the narrow one.
        EXPECT_EQ(allocator_.sizes.front(), int(2 * c.width * (c.height + 1)));
        // Repeats the two stages with a given matrix: RGB to '2vuy' at source size, then the
        // '2vuy' kernel for both fields, because a frame of duration 0 fills the picture alone.
        const auto expect = [&](RowConversionKernel matrix) {
            std::vector<uint8_t> yuv(size_t(2) * c.width * (c.height + 1));
            matrix(s.bytes.data(), yuv.data(), int32_t(c.width), int32_t(s.stride),
                   int32_t(2 * c.width), int32_t(c.height));
            return oracle(c.kernels.yuv8, qmhFormat8BitYUV, c.kernels, yuv.data(),
                          int32_t(2 * c.width), yuv.data(), int32_t(2 * c.width));
        };
        const std::vector<uint8_t> picture = take(r, pictureBytes(qmhFormat8BitYUV, c.kernels));
        EXPECT_EQ(picture, expect(c.matrix));
        // Shows that the two matrices give different pictures for this source; otherwise the match
        // above could not tell them apart.
        EXPECT_NE(picture, expect(c.otherMatrix));
        ASSERT_EQ(VideoOutputOff(instance_), kIOReturnSuccess);
        EXPECT_EQ(allocator_.liveCount(), 0u);
        // Emptied so that front() is the temporary copy of the next case again, not the one of
        // this case.
        allocator_.sizes.clear();
    }
}

TEST_F(Pairing, FormatWithoutKernelIsLeftToTheDispatcher) {
    start();
    const Source a = makeSource(qmhFormat8BitYUV, 1280, 720, 13);
    QuillmarshOutputFrameParamRec first = makeFrame(a, 1);
    ASSERT_TRUE(Run(first).consumed);
    const uint64_t held = instance_->heldFrame.frameBuffer;
    const Source r210 = makeSource(qmhFormat10BitRGB, 1280, 720, 14);
    QuillmarshOutputFrameParamRec frame = makeFrame(r210, 2);
    const QuillmarshOutputFrameParamRec before = frame;
    const int allocations = allocator_.allocations;
    // By its timing this frame would complete the pair, but 'r210' fits none of the kernels.
    // Status 0 with no buffer and consumed still false is the answer that leaves the frame to the
    // caller.
    Result r = Run(frame);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.consumed);
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(r.width, 0u);
    EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0);
    // The frame is turned down before anything is allocated, and the held picture keeps waiting
    // for another partner.
    EXPECT_EQ(allocator_.allocations, allocations);
    EXPECT_EQ(instance_->heldFrame.frameBuffer, held);
}

// Every allocation of a sequence fails in turn: the call answers 1 with nothing written, a held
// frame stays held, and at the end nothing is left.
TEST_F(Pairing, EachAllocationFailingInTurnLeaksNothing) {
    // A scale of 0 makes a step unpaired, as its duration of 1001 is not below twice 0; with 60000
    // it pairs.
    struct Step {
        uint32_t format;
        uint64_t timeScale;
        uint32_t flags;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{qmhFormat8BitYUV, 60000, 0}, {qmhFormat8BitYUV, 60000, 0}},
        {{qmhFormat10BitYUV, 60000, 0}, {qmhFormat8BitYUV, 60000, FrameFlagRowsReversed}},
        {{qmhFormat8BitBGRA, 60000, 0}, {qmhFormat10BitYUV, 60000, 0}},
        {{qmhFormat8BitYUV, 60000, 0}, {qmhFormat8BitARGB, 0, 0}, {qmhFormat10BitYUV, 60000, 0}},
    };
    for (uint32_t flags2 : {0u, 0x8000u}) {  // with and without RGB output
        for (size_t q = 0; q < sequences.size(); ++q) {
            // The loop needs no upper bound: failAt grows by one a round, and the first round in
            // which nothing fails ends it. A sequence that makes three allocations takes four
            // rounds.
            for (int failAt = 1;; ++failAt) {
                SCOPED_TRACE(::testing::Message() << "flags2 " << flags2 << " sequence " << q
                                                  << " failing allocation " << failAt);
                start(1, 17, 0x302, flags2);
                allocator_.failAt = failAt;
                bool failed = false;
                uint8_t id = 0;
                for (const Step& step : sequences[q]) {
                    // The seed is taken before ++id, so seeds 20, 21 and 22 go with ids 1, 2 and
                    // 3.
                    const Source s = makeSource(step.format, 1280, 720, 20 + id);
                    QuillmarshOutputFrameParamRec frame =
                        makeFrame(s, ++id, 1001, step.timeScale, step.flags);
                    const QuillmarshOutputFrameParamRec before = frame;
                    const uint64_t held = instance_->heldFrame.frameBuffer;
                    const Result r = Run(frame);
                    // The round goes on after a failure, so later frames meet a changed state:
                    // when the first of a pair fails, the second one finds nothing held and may be
                    // held itself.
                    if (r.status == 1) {
                        failed = true;
                        EXPECT_EQ(r.buffer, nullptr);
                        EXPECT_FALSE(r.consumed);
                        EXPECT_EQ(r.width, 0u);
                        EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0);
                        // A frame shown at once may drop the held one even if its own allocation
                        // fails, so the held buffer is compared just for steps that pair.
                        if (step.timeScale != 0) {
                            EXPECT_EQ(instance_->heldFrame.frameBuffer, held);
                        }
                    } else {
                        ASSERT_EQ(r.status, 0);
                        if (r.buffer != nullptr) {
                            releaseFrameBuffer(instance_, r.buffer);
                        }
                    }
                }
                // A sequence can end with a frame still held. Turning the output off has to give
                // it back, which is why the live count is taken afterwards.
                ASSERT_EQ(VideoOutputOff(instance_), kIOReturnSuccess);
                EXPECT_EQ(allocator_.liveCount(), 0u);
                close();
                if (!failed) {
                    break;  // every allocation of the sequence has failed once
                }
                // Starts the allocation count afresh for the next round; it comes after close(),
                // when nothing of the old round is left to release.
                allocator_ = RecordingAllocator();
            }
        }
    }
}

}  // namespace
}  // namespace qmh::output::testing
