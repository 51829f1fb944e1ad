// Realignment of unconverted scheduled frames into rows of the output's width.
#include <cstring>

#include "BlackData.h"
#include "OutputBuffers.h"
#include "Pipeline.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::output {
namespace {

// How a format's rows are taken from the source and laid out for the card: s bytes taken
// from each source row, a active bytes and a stride of S in the copy, and its black.
struct RowLayout {
    uint32_t taken;
    uint32_t active;
    uint32_t stride;
    const uint8_t* pattern;
};

constexpr uint32_t roundDown16(uint64_t v) {
    return uint32_t(v & ~uint64_t(15));
}
constexpr uint32_t roundUp(uint64_t v, uint64_t to) {
    return uint32_t((v + to - 1) / to * to);
}

// Bytes a pixel takes in the formats laid out pixel by pixel, with their black.
struct PixelRow {
    uint32_t format;
    uint32_t bytesPerPixel;
    uint32_t strideAlignment;  // the stride is the active bytes raised to a multiple of this
    const uint8_t* pattern;
};

const PixelRow kPixelRows[] = {
    {qmhFormat8BitARGB, 4, 1, vBlackZero},
    {qmhFormat8BitBGRA, 4, 1, vBlackZero},
    {qmhFormat10BitRGBX_FULL, 4, 1, vBlackZero},
    {qmhFormat10BitRGBXLE_FULL, 4, 1, vBlackZero},
    {qmhFormat8BitYUV, 2, 1, vBlack2vuy},
    {qmhFormat10BitRGB, 4, 256, vBlackr210},
    {qmhFormat16BitYUV, 4, 1, vBlackv212},
    {qmhFormat10BitRGBX, 4, 1, vBlackR10KSMPTE_BE},
    {qmhFormat10BitRGBXLE, 4, 1, vBlackR10KSMPTE_LE},
    {qmhFormat16BitRGB, 6, 1, vBlackr212},
};

bool layoutFor(uint32_t format, uint32_t w, uint32_t shownWidth, RowLayout* out) {
    if (format == qmhFormat10BitYUV) {
        *out = {16 * ((w + 5) / 6), 16 * ((shownWidth + 5) / 6), 128 * ((shownWidth + 47) / 48),
                vBlackv210};
        return true;
    }
    for (const PixelRow& r : kPixelRows) {
        if (r.format == format) {
            const uint64_t active = uint64_t(r.bytesPerPixel) * shownWidth;
            *out = {roundDown16(uint64_t(r.bytesPerPixel) * w), uint32_t(active),
                    roundUp(active, r.strideAlignment), r.pattern};
            return true;
        }
    }
    return false;
}

}  // namespace

int RealignFrame(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame, void** buffer,
                 int* indicator) {
    const uint32_t w = frame->width;
    const uint32_t shownWidth = instance->outputWidth;
    const uint32_t shownHeight = instance->outputHeight;
    uint32_t h = frame->height;
    *indicator = (w == shownWidth && h == shownHeight) ? 1 : 0;
    RowLayout layout{};
    if (!layoutFor(frame->pixelFormat, w, shownWidth, &layout)) {
        *buffer = nullptr;
        return 0;
    }
    const int64_t sourceStride = int64_t(frame->rowBytes);
    const uint8_t* source = static_cast<const uint8_t*>(frameAddress(frame->frameBuffer));
    if (h > shownHeight) {
        source += int64_t((h - shownHeight) / 2 & ~1u) * sourceStride;
        h = shownHeight;
    }
    auto* out = static_cast<uint8_t*>(allocateFrameBuffer(instance, uint64_t(layout.stride) * h));
    if (out == nullptr) {
        *buffer = nullptr;
        return 1;
    }
    const uint32_t padding = layout.stride - layout.active;
    if (w >= shownWidth) {
        const uint32_t offset =
            layout.taken > layout.active ? roundDown16((layout.taken - layout.active) / 2) : 0;
        if (layout.taken == layout.active && sourceStride == int64_t(layout.stride) && h > 0) {
            // Rows already match: one block, the last row without the stride past its picture.
            std::memcpy(out, source, uint64_t(layout.stride) * (h - 1) + layout.active);
            WriteBlackData(out + uint64_t(layout.stride) * (h - 1) + layout.active, int(padding),
                           layout.pattern);
        } else {
            for (uint32_t y = 0; y < h; ++y) {
                uint8_t* row = out + uint64_t(layout.stride) * y;
                std::memcpy(row, source + sourceStride * y + offset, layout.active);
                // The card reads whole strides: no byte of the copy stays undefined.
                WriteBlackData(row + layout.active, int(padding), layout.pattern);
            }
        }
    } else {
        const uint32_t left = roundDown16((layout.active - layout.taken) / 2);
        WriteBlackData(out, int(left), layout.pattern);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = out + uint64_t(layout.stride) * y;
            std::memcpy(row + left, source + sourceStride * y, layout.taken);
            // This row's right border and stride, then the next row's left border; the last
            // row up to the end of its stride.
            const uint32_t fill =
                y + 1 < h ? layout.stride - layout.taken : layout.stride - layout.taken - left;
            WriteBlackData(row + left + layout.taken, int(fill), layout.pattern);
        }
    }
    frame->frameBuffer = frameAddressValue(out);
    frame->activeRowBytes = layout.active;
    frame->rowBytes = layout.stride;
    frame->height = h;
    frame->width = shownWidth;
    *buffer = out;
    return 0;
}

}  // namespace qmh::output
