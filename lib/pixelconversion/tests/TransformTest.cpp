// Whole-frame conversion: vector pipelines against the scalar reference, every variant
// alike, nothing touched outside the rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "ConversionTestSupport.h"

namespace QMH::PixelConversion {
namespace {

using testing::convert;
using testing::fillRandom;
using testing::kSourceFormats;
using testing::referenceFrame;
using testing::SourceFormat;
using testing::sourcePixelBytes;

// Heap bytes starting `offset` bytes past a 64-byte boundary.
class OffsetBuffer {
public:
    // aligned_alloc wants a size that is a multiple of the alignment, so offset and size together
    // are rounded up to 64: 100 bytes at offset 4 allocate 128. The bytes start out uninitialised,
    // so a test fills whatever it reads or compares.
    OffsetBuffer(std::size_t size, std::size_t offset)
        : storage_(static_cast<uint8_t*>(std::aligned_alloc(64, (size + offset + 63) / 64 * 64))),
          data_(storage_.get() + offset) {}
    uint8_t* data() const { return data_; }

private:
    // Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr
    // would call delete.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // Declared before data_, because members are initialised in declaration order and data_ is
    // computed from this pointer.
    std::unique_ptr<uint8_t, Free> storage_;
    uint8_t* data_;
};

// Destination rows of a frame, 4 × width bytes each.
std::vector<uint8_t> rows(const uint8_t* frame, int32_t rowBytes, uint32_t width, uint32_t height) {
    // Dropping the padding gives the layout of referenceFrame, so the two vectors can be compared
    // directly whatever the destination's row bytes are.
    std::vector<uint8_t> rows;
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* row = frame + std::ptrdiff_t(r) * rowBytes;
        rows.insert(rows.end(), row, row + 4 * width);
    }
    return rows;
}

// Through ConvertFrameToR210 under each processor-feature mask (AVX2 and AVX-512 where they exist,
// else SSE2), with destinations on a 32-byte boundary, on a 16-byte one only (rows 32-byte
// multiples or not) and on neither.
TEST(Transform, RandomRowsMatchReferenceUnderEveryCpuMask) {
    std::mt19937 rng(1);
    std::vector<uint32_t> widths;
    // With steps of 4, 8 or 12 pixels, widths 1 to 40 reach each possible remainder at least three
    // times, including widths shorter than one step.
    for (uint32_t w = 1; w <= 40; ++w) {
        widths.push_back(w);
    }
    for (uint32_t w : {95u, 96u, 2046u, 2047u, 2048u}) {
        widths.push_back(w);
    }
    struct Destination {
        std::size_t offset;
        int32_t padding;
    };
    // Row bytes are a multiple of 32 plus the padding, so the pairs decide where later rows fall.
    // With {16, 16} rows alternate between a 16-byte and a 32-byte boundary; with {32, 4} the
    // first row is aligned and the next two lie 4 and 8 bytes past a boundary.
    const Destination destinations[] = {{0, 0}, {0, 32}, {16, 0}, {16, 16}, {32, 4}, {4, 0}};
    testing::underEachCpuMask([&](const char* mask) {
        for (const SourceFormat& f : kSourceFormats) {
            for (uint32_t width : widths) {
                for (const Destination& d : destinations) {
                    SCOPED_TRACE(::testing::Message()
                                 << mask << ", " << f.name << ", width " << width
                                 << ", destination +" << d.offset << " +" << d.padding);
                    const uint32_t height = 3;
                    // Adds 0, 16 or 32 bytes and then 0 or 4, so that source rows are sometimes
                    // padded and sometimes drift off 16-byte alignment. For 'v210' at width 10,
                    // two blocks take 32 bytes, and the row can become 32 to 68 bytes long.
                    const int32_t srcRowBytes =
                        int32_t(sourcePixelBytes(f.code, width) + rng() % 3 * 16 + rng() % 2 * 4);
                    // Width 3 needs 12 bytes, which round up to 32; a padding of 4 then makes rows
                    // of 36 bytes.
                    const int32_t dstRowBytes = int32_t((4 * width + 31) / 32 * 32) + d.padding;
                    // The source starts 0, 4, 8 or 12 bytes past a 64-byte boundary, independently
                    // of the destination's offset.
                    OffsetBuffer src(std::size_t(srcRowBytes) * height, rng() % 4 * 4);
                    OffsetBuffer dst(std::size_t(dstRowBytes) * height, d.offset);
                    fillRandom(src.data(), std::size_t(srcRowBytes) * height, rng);
                    convert(f.code, src.data(), srcRowBytes, dst.data(), dstRowBytes, width,
                            height);
                    ASSERT_EQ(rows(dst.data(), dstRowBytes, width, height),
                              referenceFrame(f.code, src.data(), srcRowBytes, width, height));
                }
            }
        }
    });
}

// Calls one variant directly.
template <class Pipeline>
void applyVariant(unsigned variant, const void* src, int32_t srcRowBytes, void* dst,
                  int32_t dstRowBytes, uint32_t width, uint32_t height) {
    // The variant is a template argument, so the run-time number is compared with each of 0 to 7
    // and the matching instantiation is called. A number of 8 or more matches none and nothing is
    // converted.
    [&]<std::size_t... V>(std::index_sequence<V...>) {
        ((variant == V ? Transform<Pipeline, unsigned(V), 8>::apply(src, srcRowBytes, dst,
                                                                    dstRowBytes, width, height)
                       : void()),
         ...);
    }
    (std::make_index_sequence<8>());
}

// Picks the pipeline for a format code and passes the variant on, bypassing the choice that
// selectVariant makes. A code other than the three named ones is treated as BGRA.
void applyVariant(uint32_t format, unsigned variant, const void* src, int32_t srcRowBytes,
                  void* dst, int32_t dstRowBytes, uint32_t width, uint32_t height) {
    switch (format) {
        case qmhFormat8BitYUV:
            return applyVariant<UYVYToR210>(variant, src, srcRowBytes, dst, dstRowBytes, width,
                                            height);
        case qmhFormat10BitYUV:
            return applyVariant<V210ToR210>(variant, src, srcRowBytes, dst, dstRowBytes, width,
                                            height);
        case qmhFormat8BitARGB:
            return applyVariant<ARGBToR210>(variant, src, srcRowBytes, dst, dstRowBytes, width,
                                            height);
        default:
            return applyVariant<BGRAToR210>(variant, src, srcRowBytes, dst, dstRowBytes, width,
                                            height);
    }
}

// Forces each of the eight variants on the same picture, laid out in memory to suit that variant,
// and expects the reference bytes from all of them.
TEST(Transform, EveryVariantGivesTheSameBytes) {
    std::mt19937 rng(2);
    for (const SourceFormat& f : kSourceFormats) {
        const uint32_t g = f.pixelsPerStep;
        // One whole step, five steps, five steps with a remainder of 1, half a step or all but one
        // pixel, and a width below one step. For ARGB, with g = 4, these are 4, 20, 21, 22, 23 and
        // 3.
        for (uint32_t width : {g, 5 * g, 5 * g + 1, 5 * g + g / 2, 5 * g + g - 1, g - 1}) {
            const uint32_t height = 4;
            // Rounding to 16 keeps each row on a 16-byte boundary once the buffer starts on one,
            // which the variants for aligned data count on.
            const int32_t srcRowBytes = int32_t((sourcePixelBytes(f.code, width) + 15) / 16 * 16);
            const int32_t dstRowBytes = int32_t((4 * width + 15) / 16 * 16);
            OffsetBuffer alignedSrc(std::size_t(srcRowBytes) * height, 0);
            fillRandom(alignedSrc.data(), std::size_t(srcRowBytes) * height, rng);
            const std::vector<uint8_t> expected =
                referenceFrame(f.code, alignedSrc.data(), srcRowBytes, width, height);
            // The same source 4 bytes past alignment, with row bytes off alignment too.
            const int32_t oddSrcRowBytes = srcRowBytes + 4;
            // With a start 4 bytes past a boundary and 4 extra bytes a row, the four rows lie 4,
            // 8, 12 and 0 bytes past a 16-byte boundary, so one frame covers several
            // misalignments.
            OffsetBuffer oddSrc(std::size_t(oddSrcRowBytes) * height, 4);
            for (uint32_t r = 0; r < height; ++r) {
                std::memcpy(oddSrc.data() + r * oddSrcRowBytes, alignedSrc.data() + r * srcRowBytes,
                            std::size_t(srcRowBytes));
            }
            for (unsigned variant = 0; variant < 8; ++variant) {
                if ((variant & kVariantTail) == 0 && width % g != 0) {
                    continue;  // variants without a tail step take whole steps only
                }
                SCOPED_TRACE(::testing::Message()
                             << f.name << ", width " << width << ", variant " << variant);
                const bool unalignedSrc = variant & kVariantUnalignedSource;
                const bool ordinaryStores = variant & kVariantOrdinaryStores;
                // Variants with ordinary stores get a destination that is off alignment in both
                // its start and its row bytes; the others get one where each row starts on a
                // 16-byte boundary.
                const int32_t dRowBytes = dstRowBytes + (ordinaryStores ? 4 : 0);
                OffsetBuffer dst(std::size_t(dRowBytes) * height, ordinaryStores ? 4 : 0);
                applyVariant(f.code, variant, unalignedSrc ? oddSrc.data() : alignedSrc.data(),
                             unalignedSrc ? oddSrcRowBytes : srcRowBytes, dst.data(), dRowBytes,
                             width, height);
                EXPECT_EQ(rows(dst.data(), dRowBytes, width, height), expected);
            }
        }
    }
}

TEST(Transform, VariantFollowsAlignmentAndWidth) {
    // The cases describe frames far larger than these 64 bytes, so selectVariant may look at the
    // addresses but must not read through them. The alignment makes aligned + 4 certain to be off
    // a 16-byte boundary.
    alignas(16) static uint8_t buffer[64];
    const uint8_t* aligned = buffer;
    struct Case {
        uint32_t format;
        const void* src;
        int32_t srcRowBytes;
        const void* dst;
        int32_t dstRowBytes;
        uint32_t width;
        // The expected number is a sum: 1 when the source address or row bytes are not multiples
        // of 16, 2 for the same on the destination side, 4 when the width is not a whole number of
        // steps. ARGB at width 2046 with rows of 8184 bytes gives 7: 8184 leaves 8 over 16 on both
        // sides, and 2046 leaves 2 over 4.
        unsigned variant;
    } const cases[] = {
        {qmhFormat8BitYUV, aligned, 4096, aligned, 8192, 2048, 0},
        {qmhFormat8BitARGB, aligned, 8192, aligned, 8192, 2048, 0},
        {qmhFormat8BitBGRA, aligned, 8192, aligned, 8192, 2048, 0},
        {qmhFormat8BitYUV, aligned + 4, 4096, aligned, 8192, 2048, 1},
        {qmhFormat8BitBGRA, aligned, 8196, aligned, 8192, 2048, 1},
        {qmhFormat8BitARGB, aligned, 8192, aligned, 8184, 2048, 2},
        {qmhFormat8BitARGB, aligned, 8184, aligned, 8184, 2046, 7},
        {qmhFormat8BitARGB, aligned + 4, 8192, aligned + 4, 8192, 2048, 3},
        {qmhFormat10BitYUV, aligned, 5504, aligned, 8192, 2048, 4},
        {qmhFormat10BitYUV, aligned + 8, 5504, aligned, 8192, 2048, 5},
        {qmhFormat10BitYUV, aligned, 5504, aligned + 4, 8192, 2048, 6},
        {qmhFormat8BitYUV, aligned + 2, 20, aligned + 4, 40, 10, 7},
        {qmhFormat8BitARGB, aligned, 16, aligned, 16, 3, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            testing::selectVariant(c.format, c.src, c.srcRowBytes, c.dst, c.dstRowBytes, c.width),
            c.variant);
    }
}

// Full 2K frames: aligned (variant 0, or 4 for 'v210') and with the source 4 bytes past a
// boundary (variant 1 or 5) give the same bytes as the reference.
TEST(Transform, FullFrameAlignedAndOffsetSourceAgree) {
    std::mt19937 rng(4);
    // 2048 is a multiple of the 4- and 8-pixel steps but leaves 8 pixels over the 12-pixel step,
    // which is why 'v210' takes the variants with a tail.
    const uint32_t width = 2048, height = 1556;
    const int32_t dstRowBytes = 4 * width;
    for (const SourceFormat& f : kSourceFormats) {
        SCOPED_TRACE(f.name);
        const int32_t srcRowBytes = int32_t(rowBytesForFormat(f.code, width));
        const std::size_t srcSize = std::size_t(srcRowBytes) * height;
        OffsetBuffer aligned(srcSize, 0), offset(srcSize, 4);
        fillRandom(aligned.data(), srcSize, rng);
        // Both sources hold the same bytes and use the same row bytes, so the alignment of the
        // start address is the one difference between the two conversions.
        std::memcpy(offset.data(), aligned.data(), srcSize);
        OffsetBuffer a(std::size_t(dstRowBytes) * height, 0),
            b(std::size_t(dstRowBytes) * height, 0);
        convert(f.code, aligned.data(), srcRowBytes, a.data(), dstRowBytes, width, height);
        convert(f.code, offset.data(), srcRowBytes, b.data(), dstRowBytes, width, height);
        const std::size_t dstSize = std::size_t(dstRowBytes) * height;
        // Destination rows are exactly 4 × 2048 bytes with no padding, so whole frames can be
        // compared at once, uninitialised gaps being impossible.
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), dstSize));
        const std::vector<uint8_t> expected =
            referenceFrame(f.code, aligned.data(), srcRowBytes, width, height);
        EXPECT_EQ(0, std::memcmp(a.data(), expected.data(), dstSize));
    }
}

// Source rows of exactly the pixels' bytes and destination rows of exactly 4 × width, with
// the frame's last byte right before an inaccessible page (and, in the second pass, its
// first byte right after one): any access outside the rows faults.
TEST(Transform, StaysInsideRowsOnGuardPages) {
    std::mt19937 rng(5);
    testing::underEachCpuMask([&](const char* mask) {
        for (const SourceFormat& f : kSourceFormats) {
            // Covers widths below one step, exact steps and steps with a remainder. In the short
            // rows a full vector load or store at the end would reach past the pixels.
            for (uint32_t width : {1u, 2u, 3u, 6u, 8u, 9u, 10u, 12u, 17u, 18u, 2047u, 2048u}) {
                for (bool flushStart : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << mask << ", " << f.name << ", width " << width
                                 << (flushStart ? ", at start" : ", at end"));
                    const uint32_t height = 3;
                    const int32_t srcRowBytes = int32_t(sourcePixelBytes(f.code, width));
                    const int32_t dstRowBytes = int32_t(4 * width);
                    // Just one end of a buffer can lie tight against a fence, because its size is
                    // rarely a whole number of pages; hence the two passes. An overrun in an
                    // earlier row lands in the next row instead of a fence, and would show in the
                    // destination bytes compared below.
                    testing::GuardedBuffer src(std::size_t(srcRowBytes) * height, flushStart);
                    testing::GuardedBuffer dst(std::size_t(dstRowBytes) * height, flushStart);
                    fillRandom(src.data(), src.size(), rng);
                    convert(f.code, src.data(), srcRowBytes, dst.data(), dstRowBytes, width,
                            height);
                    const std::vector<uint8_t> expected =
                        referenceFrame(f.code, src.data(), srcRowBytes, width, height);
                    EXPECT_EQ(0, std::memcmp(dst.data(), expected.data(), expected.size()));
                }
            }
        }
    });
}

TEST(Transform, LeavesDestinationPaddingAlone) {
    std::mt19937 rng(6);
    for (const SourceFormat& f : kSourceFormats) {
        for (uint32_t width : {3u, 8u, 10u, 12u, 64u, 70u}) {
            // Padding of 64 bytes keeps aligned rows aligned (streaming stores); 36 does not.
            for (int32_t padding : {64, 36}) {
                SCOPED_TRACE(::testing::Message()
                             << f.name << ", width " << width << ", padding " << padding);
                const uint32_t height = 3;
                const int32_t srcRowBytes = int32_t(sourcePixelBytes(f.code, width) + 16);
                const int32_t dstRowBytes = int32_t(4 * width) + padding;
                OffsetBuffer src(std::size_t(srcRowBytes) * height, 0);
                OffsetBuffer dst(std::size_t(dstRowBytes) * height, 0);
                fillRandom(src.data(), std::size_t(srcRowBytes) * height, rng);
                // The marker has to be written before the conversion. Pixels overwrite their part
                // of it, and whatever the conversion leaves alone still reads 0xA5.
                std::memset(dst.data(), 0xA5, std::size_t(dstRowBytes) * height);
                convert(f.code, src.data(), srcRowBytes, dst.data(), dstRowBytes, width, height);
                for (uint32_t r = 0; r < height; ++r) {
                    // At width 10 with padding 36 a row is 76 bytes, and bytes 40 to 75 are
                    // checked. The last row's padding is part of the allocation too, so it is
                    // checked like the others.
                    const uint8_t* pad = dst.data() + r * dstRowBytes + 4 * width;
                    for (int32_t i = 0; i < padding; ++i) {
                        ASSERT_EQ(pad[i], 0xA5) << "row " << r << ", byte " << 4 * width + i;
                    }
                }
            }
        }
    }
}

TEST(Transform, SourcePaddingDoesNotReachThePicture) {
    std::mt19937 rng(8);
    for (const SourceFormat& f : kSourceFormats) {
        for (uint32_t width : {1u, 3u, 7u, 8u, 10u, 13u, 24u, 2047u}) {
            SCOPED_TRACE(::testing::Message() << f.name << ", width " << width);
            const uint32_t height = 2;
            // Row bytes as frames are allocated ('2vuy' rounded to 4, 'v210' to 128).
            const int32_t pixelBytes = int32_t(sourcePixelBytes(f.code, width));
            // The extra 16 bytes guarantee padding even where the rounding adds none, as with
            // formats whose pixels already fill the row.
            const int32_t srcRowBytes = int32_t(rowBytesForFormat(f.code, width)) + 16;
            std::vector<uint8_t> a(std::size_t(srcRowBytes) * height);
            fillRandom(a.data(), a.size(), rng);
            // Copying after the random fill gives both sources the same pixels. The padding then
            // becomes 0x00 in one and 0xFF in the other, so a padding byte that influenced a pixel
            // could make the outputs differ.
            std::vector<uint8_t> b = a;
            for (uint32_t r = 0; r < height; ++r) {
                std::memset(&a[r * srcRowBytes + pixelBytes], 0x00,
                            std::size_t(srcRowBytes - pixelBytes));
                std::memset(&b[r * srcRowBytes + pixelBytes], 0xFF,
                            std::size_t(srcRowBytes - pixelBytes));
            }
            std::vector<uint8_t> outA(4 * width * height), outB(4 * width * height);
            convert(f.code, a.data(), srcRowBytes, outA.data(), int32_t(4 * width), width, height);
            convert(f.code, b.data(), srcRowBytes, outB.data(), int32_t(4 * width), width, height);
            EXPECT_EQ(outA, outB);
        }
    }
}

// Negative row bytes walk the source upwards from the address given.
TEST(Transform, NegativeSourceRowBytesReadRowsUpwards) {
    std::mt19937 rng(10);
    for (const SourceFormat& f : kSourceFormats) {
        const uint32_t width = 50, height = 4;
        const int32_t rowBytes = int32_t((sourcePixelBytes(f.code, width) + 15) / 16 * 16);
        OffsetBuffer src(std::size_t(rowBytes) * height, 0);
        fillRandom(src.data(), std::size_t(rowBytes) * height, rng);
        std::vector<uint8_t> upwards(4 * width * height);
        // Starts at the last row in memory. ARGB at width 50 has 200 bytes rounded to 208, so the
        // rows are read at offsets 624, 416, 208 and 0.
        convert(f.code, src.data() + (height - 1) * rowBytes, -rowBytes, upwards.data(),
                int32_t(4 * width), width, height);
        const std::vector<uint8_t> downwards =
            referenceFrame(f.code, src.data(), rowBytes, width, height);
        // The reference read the same memory downwards, so output row r has to equal reference row
        // 3 - r.
        for (uint32_t r = 0; r < height; ++r) {
            EXPECT_EQ(0, std::memcmp(&upwards[4 * width * r],
                                     &downwards[4 * width * (height - 1 - r)], 4 * width))
                << f.name << ", row " << r;
        }
    }
}

TEST(Transform, EmptyFramesWriteNothing) {
    for (const SourceFormat& f : kSourceFormats) {
        std::vector<uint8_t> src(256, 0x10), dst(256, 0x5A);
        // First no columns, then no rows. convert throws when the conversion reports failure, so
        // an empty frame must also count as a success.
        convert(f.code, src.data(), 64, dst.data(), 64, 0, 4);
        convert(f.code, src.data(), 64, dst.data(), 64, 8, 0);
        EXPECT_EQ(dst, std::vector<uint8_t>(256, 0x5A)) << f.name;
    }
}

TEST(Transform, ArgbThreePixelsWriteTwelveBytesARow) {
    // Three pixels are less than one ARGB step of four, and both buffers end at an inaccessible
    // page, so a full 16-byte load or store from the row's start would fault.
    testing::GuardedBuffer src(12), dst(12);
    std::memset(src.data(), 0x40, 12);
    convert(qmhFormat8BitARGB, src.data(), 12, dst.data(), 12, 3, 1);
    for (int i = 0; i < 3; ++i) {
        // R = G = B = 0x40 << 2 = 256: 0x10040100.
        EXPECT_EQ(dst.data()[4 * i], 0x10);
        // The word is 256 << 20 | 256 << 10 | 256, stored with its highest byte first. The
        // source's alpha, also 0x40, leaves no trace: the top two bits stay zero.
        EXPECT_EQ(dst.data()[4 * i + 1], 0x04);
        EXPECT_EQ(dst.data()[4 * i + 2], 0x01);
        EXPECT_EQ(dst.data()[4 * i + 3], 0x00);
    }
}

// A transform is built once and may run later, so it has to use the values its caller's variables
// hold at that time. Those variables must therefore outlive it.
TEST(Transform, ReadsTheCallersVariablesWhenItRuns) {
    alignas(16) uint8_t first[16] = {}, second[16];
    std::memset(second, 0x40, 16);
    const void* data = first;
    uint32_t width = 4, height = 1;
    int32_t rowBytes = 16;
    alignas(16) uint8_t out[16];
    const FrameTransform<ARGBToR210> transform(data, width, height, rowBytes);
    // Changed between construction and run: reading the old pointer would convert the zeroed
    // pixels and give 0x00 in the first byte, while 0x40 << 2 = 256 gives 0x10.
    data = second;
    transform >> DestinationFrame{out, 16};
    EXPECT_EQ(out[0], 0x10);
}

}  // namespace
}  // namespace QMH::PixelConversion
