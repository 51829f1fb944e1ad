// The conversion dispatcher: from the output's conversion kind, the frame's size and format and
// the card's RGB capability, one conversion into a buffer of the instance's allocator, and the
// frame record rewritten to describe the result.
#include "BlackData.h"
#include "OutputBuffers.h"
#include "Pipeline.h"
#include "hardware/HardwareDescription.h"
#include "output/VideoOutput.h"
#include "pixelconversion/Transform.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::output {
namespace {

// Works for any non-zero step, not only powers of two, because it divides and multiplies; an exact
// multiple stays as it is. roundUp(2732, 16) is 2747 / 16 * 16 = 2736.
constexpr uint64_t roundUp(uint64_t v, uint64_t to) {
    return (v + to - 1) / to * to;
}

bool isRgB32(uint32_t format) {
    return format == qmhFormat8BitARGB || format == qmhFormat8BitBGRA;
}
bool isRgbx(uint32_t format) {
    return format == qmhFormat10BitRGBX || format == qmhFormat10BitRGBXLE ||
           format == qmhFormat10BitRGBX_FULL || format == qmhFormat10BitRGBXLE_FULL;
}

// Index of the SD down-conversion kinds (PAL letterbox, PAL anamorphic, NTSC letterbox, NTSC
// anamorphic) in the tables below.
constexpr int sdIndex(uint32_t kind) {
    return int(kind) - int(kOutputConversionPalLetterbox);
}

struct PictureSize {
    unsigned width, height;
};
// Pictures of kinds 1 to 5.
constexpr PictureSize kPictures[] = {{1920, 1080}, {720, 432}, {720, 576}, {720, 360}, {720, 486}};

enum class Samples { kYuv8, kYuv10, kRgb32 };

// Everything that is neither '2vuy' nor 'v210' comes out as kRgb32, the 10-bit RGB formats
// included, so downconvert has to check isRgB32 before it acts on that answer.
Samples samplesOf(uint32_t format) {
    return format == qmhFormat8BitYUV    ? Samples::kYuv8
           : format == qmhFormat10BitYUV ? Samples::kYuv10
                                         : Samples::kRgb32;
}

// ---- Down-conversion of whole frames (kinds 2 to 5) ------------------------------------------

#define QMH_SD_KINDS(prefix)                                                      \
    {                                                                             \
        prefix##_to_PAL_Letterbox_Vector, prefix##_to_PAL_Anamorphic_Vector,      \
            prefix##_to_NTSC_Letterbox_Vector, prefix##_to_NTSC_Anamorphic_Vector \
    }

// A row matches only on exact width, height and sample kind. The four kernels stand in sdIndex
// order, which QMH_SD_KINDS keeps; another order in the macro would pair a kernel with the picture
// and buffer size of a different kind.
struct DownconversionRow {
    uint32_t width, height;
    Samples samples;
    FrameConversionKernel kernels[4];  // by SDIndex
};

const DownconversionRow kDownconversions[] = {
    {1920, 1080, Samples::kYuv8, QMH_SD_KINDS(Downconvert_1920x1080_2vuy)},
    {1920, 1080, Samples::kYuv10, QMH_SD_KINDS(Downconvert_1920x1080_v210)},
    {1920, 1080, Samples::kRgb32, QMH_SD_KINDS(Downconvert_1920x1080_RGB32)},
    {1440, 1080, Samples::kYuv8, QMH_SD_KINDS(Downconvert_1440x1080_2vuy)},
    {1280, 1080, Samples::kYuv8, QMH_SD_KINDS(Downconvert_1280x1080_2vuy)},
    {960, 540, Samples::kYuv8, QMH_SD_KINDS(Downconvert_960x540_2vuy)},
    {720, 540, Samples::kYuv8, QMH_SD_KINDS(Downconvert_720x540_2vuy)},
    {640, 540, Samples::kYuv8, QMH_SD_KINDS(Downconvert_640x540_2vuy)},
};

// Buffer bytes by result and SD kind: the picture and the room past it the kernels use.
constexpr uint32_t kDownconvertedBytes2vuy540[4] = {651360, 858720, 547680, 729120};
// The two NTSC entries are 1440 bytes above those for 540-line sources, one '2vuy' row of 720
// pixels: downconvert moves the destination down by such a row for sources 1440 or 1280 wide. The
// NTSC letterbox picture itself takes 720 * 2 * 360 = 518400 bytes, which leaves 30720 past it.
constexpr uint32_t kDownconvertedBytes2vuy1080[4] = {651360, 858720, 549120, 730560};
// A row of 720 'v210' pixels has a stride of 1920 bytes, so the PAL letterbox picture takes 1920 *
// 432 = 829440 bytes and 23040 remain past it.
constexpr uint32_t kDownconvertedBytesV210[4] = {852480, 1134720, 716160, 958080};
// Each entry is the picture at 2880 bytes a row plus 47040 bytes; for PAL letterbox that is 2880 *
// 432 + 47040 = 1291200.
constexpr uint32_t kDownconvertedBytesRGB32[4] = {1291200, 1705920, 1083840, 1446720};

// The source height matters only for '2vuy', the one sample kind that has both 540-line and
// 1080-line sources in kDownconversions. sd must be 0 to 3, which is what sdIndex gives for kinds
// 2 to 5.
uint64_t downconvertedBytes(Samples samples, uint32_t sourceHeight, int sd) {
    switch (samples) {
        case Samples::kYuv8:
            return (sourceHeight == 540 ? kDownconvertedBytes2vuy540
                                        : kDownconvertedBytes2vuy1080)[sd];
        case Samples::kYuv10:
            return kDownconvertedBytesV210[sd];
        case Samples::kRgb32:
            return kDownconvertedBytesRGB32[sd];
    }
    return 0;
}

// ---- 720p-family sources: field kernels per kind (index kind - 1) ------------------------------

struct FieldKernels {
    // A null member means that the source size has no kernel for that sample kind. yuv10To8 reads
    // 'v210' and writes '2vuy'; only the 1280x720 to 1080i entry has one.
    FieldConversionKernel yuv8, yuv10, yuv10To8, rgb32;
};

// Expands to four FieldKernels initializers in the order of kinds 2 to 5, with no brace around the
// set, so that it can follow the 1080i entry inside one kinds array.
#define QMH_SD_FIELDS_FULL(prefix)                                                                 \
    {prefix##_2vuy_to_PAL_Letterbox_Vector, prefix##_v210_to_PAL_Letterbox_Vector, nullptr,        \
     prefix##_RGB32_to_PAL_Letterbox_Vector},                                                      \
        {prefix##_2vuy_to_PAL_Anamorphic_Vector, prefix##_v210_to_PAL_Anamorphic_Vector, nullptr,  \
         prefix##_RGB32_to_PAL_Anamorphic_Vector},                                                 \
        {prefix##_2vuy_to_NTSC_Letterbox_Vector, prefix##_v210_to_NTSC_Letterbox_Vector, nullptr,  \
         prefix##_RGB32_to_NTSC_Letterbox_Vector},                                                 \
    {                                                                                              \
        prefix##_2vuy_to_NTSC_Anamorphic_Vector, prefix##_v210_to_NTSC_Anamorphic_Vector, nullptr, \
            prefix##_RGB32_to_NTSC_Anamorphic_Vector                                               \
    }
#define QMH_SD_FIELDS_2VUY(prefix)                                             \
    {prefix##_2vuy_to_PAL_Letterbox_Vector, nullptr, nullptr, nullptr},        \
        {prefix##_2vuy_to_PAL_Anamorphic_Vector, nullptr, nullptr, nullptr},   \
        {prefix##_2vuy_to_NTSC_Letterbox_Vector, nullptr, nullptr, nullptr}, { \
        prefix##_2vuy_to_NTSC_Anamorphic_Vector, nullptr, nullptr, nullptr     \
    }

struct FieldSourceRow {
    uint32_t width, height;
    FieldKernels kinds[5];  // kind 1 (1080i), then the SD kinds 2 to 5
};

const FieldSourceRow kFieldSources[] = {
    {1280,
     720,
     {{Crossconvert_1280x720_2vuy_to_1080i_Vector, Crossconvert_1280x720_v210_to_1080i_Vector,
       Crossconvert_1280x720_v210_to_1080i_2vuy_Vector,
       Crossconvert_1280x720_RGB32_to_1080i_Vector},
      QMH_SD_FIELDS_FULL(Downconvert_1280x720)}},
    {960,
     720,
     {{Crossconvert_960x720_2vuy_to_1080i_Vector, nullptr, nullptr, nullptr},
      QMH_SD_FIELDS_2VUY(Downconvert_960x720)}},
    {640,
     360,
     {{Crossconvert_640x360_2vuy_to_1080i_Vector, nullptr, nullptr, nullptr},
      QMH_SD_FIELDS_2VUY(Downconvert_640x360)}},
    {480,
     360,
     {{Crossconvert_480x360_2vuy_to_1080i_Vector, nullptr, nullptr, nullptr},
      QMH_SD_FIELDS_2VUY(Downconvert_480x360)}},
};

// ---- Horizontal upsampling to the output width -------------------------------------------------

// w to W: numerator/denominator, W * den == w * num.
struct UpsampleRow {
    // Each ratio is in lowest terms and stands in the table once, so at most one row fits a pair
    // of widths. 1440 to 1920 fits 4/3, because 1920 * 3 and 1440 * 4 are both 5760.
    unsigned num, den;
    UpsampleConversionKernel yuv8;
    UpsampleConversionKernel yuv10;
    UpsampleConversionKernel rgb32;       // RGB32 frames on a card that takes RGB
    UpsampleConversionKernel bgraTo2vuy;  // 'BGRA' frames on a card that does not
};

const UpsampleRow kUpsamplers[] = {
    {2, 1, Horizontal_Upsample_2vuy_1_to_2_Vector, Horizontal_Upsample_v210_1_to_2_Vector, nullptr,
     nullptr},
    {4, 3, Horizontal_Upsample_2vuy_3_to_4_Vector, nullptr, Horizontal_Upsample_RGB32_3_to_4_Vector,
     Horizontal_Upsample_BGRA_3_to_4_to_HD_2vuy_Vector},
    {8, 3, Horizontal_Upsample_2vuy_3_to_8_Vector, nullptr, nullptr, nullptr},
    {3, 1, Horizontal_Upsample_2vuy_1_to_3_Vector, nullptr, nullptr, nullptr},
    {3, 2, Horizontal_Upsample_2vuy_2_to_3_Vector, nullptr, Horizontal_Upsample_RGB32_2_to_3_Vector,
     Horizontal_Upsample_RGB32_2_to_2vuy_3_Vector},
};

// ---- Row conversions by format
// -------------------------------------------------------------------

struct RowKernelByFormat {
    uint32_t format;
    RowConversionKernel kernel;
};

const RowKernelByFormat kRGBXToR210[] = {
    {qmhFormat10BitRGBX_FULL, Format_Conversion_R10B_to_r210_Vector},
    {qmhFormat10BitRGBXLE_FULL, Format_Conversion_R10L_to_r210_Vector},
    {qmhFormat10BitRGBX, Format_Conversion_R10b_to_r210_Vector},
    {qmhFormat10BitRGBXLE, Format_Conversion_R10l_to_r210_Vector},
};
const RowKernelByFormat kRGBXToBGRA[] = {
    {qmhFormat10BitRGBX_FULL, Format_Conversion_R10B_to_BGRA_Vector},
    {qmhFormat10BitRGBXLE_FULL, Format_Conversion_R10L_to_BGRA_Vector},
    {qmhFormat10BitRGBX, Format_Conversion_R10b_to_BGRA_Vector},
    {qmhFormat10BitRGBXLE, Format_Conversion_R10l_to_BGRA_Vector},
};

// Null for a format outside the table. formatStage asks only after isRgbx has accepted the format,
// and both tables list the same four formats, so the kernel it hands to convertRows is never null.
template <size_t N>
RowConversionKernel rowKernelFor(const RowKernelByFormat (&table)[N], uint32_t format) {
    for (const RowKernelByFormat& row : table) {
        if (row.format == format) {
            return row.kernel;
        }
    }
    return nullptr;
}

// ---- The frame as the steps change it ----------------------------------------------------------

struct Work {
    // The steps work on the copies in this struct, and ConversionForFrame writes the result into
    // the record only at the end. source, w, h and format describe the input, after any crop,
    // until a step fills buffer; from then on w, h and format describe the result. The buffer
    // belongs to this struct until it is handed out or released.
    PellorinInstanceRec* instance;
    QuillmarshOutputFrameParamRec* frame;
    const uint8_t* source;
    int32_t sourceRowBytes;
    unsigned w, h;
    uint32_t format;
    void* buffer = nullptr;
    bool consumed = false;
    bool refused = false;  // a buffer was needed and could not be had, or the frame not taken
};

uint64_t strideOf(uint32_t format, unsigned w) {
    return recordRowBytes(format, w).stride;
}

// A buffer from the instance's allocator; false (and the frame refused) when none.
bool allocate(Work& k, uint64_t bytes) {
    k.buffer = allocateFrameBuffer(k.instance, bytes);
    k.refused = k.buffer == nullptr;
    return k.buffer != nullptr;
}

// Bytes past the written part of each row up to the stride: black, so that the card never
// reads bytes no kernel wrote.
void blackenRowTails(void* buffer, uint32_t format, unsigned w, unsigned h, uint64_t written) {
    const uint64_t stride = strideOf(format, w);
    // Nothing is left to fill when the kernel writes rows as long as the stride, as with 'r210' at
    // 1280 pixels, where 5120 is exactly 20 * 256.
    if (written >= stride) {
        return;
    }
    const uint8_t* pattern = format == qmhFormat8BitYUV    ? vBlack2vuy
                             : format == qmhFormat10BitRGB ? vBlackr210
                             : format == qmhFormat10BitYUV ? vBlackv210
                                                           : vBlackZero;
    auto* row = static_cast<uint8_t*>(buffer);
    for (unsigned y = 0; y < h; ++y, row += stride) {
        // Byte by byte up to a 4-byte boundary (half a '2vuy' pair), then whole units in phase.
        uint64_t from = written;
        for (; from % 4 != 0 && from < stride; ++from) {
            row[from] = pattern[from % 16];
        }
        // from is a multiple of 4 here, and the '2vuy', 'r210' and zero patterns repeat within 4
        // bytes, so starting again at pattern[0] keeps the phase. A '2vuy' row of 1365 pixels has
        // 2730 written bytes: the loop sets bytes 2730 and 2731, and this call the 4 bytes up to
        // the stride of 2736.
        WriteBlackData(row + from, int(stride - from), pattern);
    }
}

// Step 3: whole-frame down-conversion to the SD picture of the kind.
bool downconvert(Work& k, uint32_t kind) {
    const int sd = sdIndex(kind);
    const Samples samples = samplesOf(k.format);
    if (samples == Samples::kRgb32 && !isRgB32(k.format)) {
        return false;
    }
    for (const DownconversionRow& row : kDownconversions) {
        if (row.width != k.w || row.height != k.h || row.samples != samples) {
            continue;
        }
        // Returning true with refused set means that the frame is dealt with, so no later step is
        // tried after a failed allocation. The other steps report a failed allocation in the same
        // way.
        if (!allocate(k, downconvertedBytes(samples, k.h, sd))) {
            return true;
        }
        auto* destination = static_cast<uint8_t*>(k.buffer);
        // These kernels leave the first NTSC line to the caller.
        if ((kind == kOutputConversionNtscLetterbox || kind == kOutputConversionNtscAnamorphic) &&
            (k.w == 1440 || k.w == 1280)) {
            // k.buffer still points at this black line, so it becomes the first row of the picture
            // and the kernel's output begins on the second.
            WriteBlackData(destination, 1440, vBlack2vuy);
            destination += 1440;
        }
        row.kernels[sd](k.source, destination, k.sourceRowBytes);
        k.w = kPictures[kind - 1].width;
        k.h = kPictures[kind - 1].height;
        // The kernel has written 32-bit pixels; for a card without RGB they become '2vuy' within
        // the same buffer. k.w and k.h must already hold the SD size, since this pass takes its
        // row lengths from them.
        if (samples == Samples::kRgb32 && !k.instance->rgbOutputOK) {
            unsigned long format = k.format;
            void* in = k.buffer;
            FormatConversionRGBtoYUV(k.buffer, &in, &format, k.w, k.h);
            k.format = uint32_t(format);
        }
        return true;
    }
    return false;
}

// Steps 4 and 5: 720p-family sources to interlaced pictures, alone or in pairs.
bool paired720p(Work& k, uint32_t kind, int* indicator) {
    for (const FieldSourceRow& row : kFieldSources) {
        if (row.width != k.w || row.height != k.h) {
            continue;
        }
        // kind is 1 to 5 here, and both tables start with kind 1, hence the index kind - 1.
        const FieldKernels& f = row.kinds[kind - 1];
        const PictureSize picture = kPictures[kind - 1];
        unsigned width = 0, height = 0;
        unsigned long format = 0;
        // The results go to locals first, so that when no kernel applies, k still describes the
        // unconverted frame for upsample and formatStage.
        void* buffer = nullptr;
        bool consumed = false;
        if (ConversionFor720pFrames(k.instance, f.yuv8, f.yuv10, f.yuv10To8, f.rgb32, picture.width,
                                    picture.height, k.frame, &width, &height, &format, &buffer,
                                    &consumed) != 0) {
            k.refused = true;
            return true;
        }
        if (consumed) {
            // No picture comes out of this call: ConversionForFrame returns success with a null
            // buffer, and ScheduleFrame then leaves the hardware alone.
            k.consumed = true;
            *indicator = 0;
            return true;
        }
        if (buffer == nullptr) {
            return false;  // no kernel for the format: the later rules decide
        }
        *indicator = 0;
        k.buffer = buffer;
        k.w = width;
        k.h = height;
        k.format = uint32_t(format);
        return true;
    }
    return false;
}

// Step 6: the middle 540 pixels of a 720-wide SD frame stretched back to 720.
bool centreCut(Work& k, int* indicator) {
    if (k.w != 720 || (k.format != qmhFormat8BitYUV && k.format != qmhFormat10BitYUV)) {
        return false;
    }
    const bool yuv8 = k.format == qmhFormat8BitYUV;
    // The result is again 720 wide (540 * 4 / 3) in the same format, so w, h and format stay as
    // they are. The source offset drops the left 90 pixels: 90 * 2 = 180 bytes in '2vuy', and 90 /
    // 6 * 16 = 240 bytes in 'v210', where 90 pixels are a whole number of 6-pixel groups.
    if (!allocate(k, strideOf(k.format, 720) * k.h)) {
        return true;
    }
    (yuv8 ? Horizontal_Upsample_2vuy_3_to_4_Vector : Horizontal_Upsample_v210_3_to_4_Vector)(
        k.source + (yuv8 ? 180 : 240), k.buffer, 540, k.sourceRowBytes, int32_t(k.h));
    *indicator = 0;
    return true;
}

// Step 7: a frame narrower than the output by one of the kernels' ratios.
bool upsample(Work& k, int* indicator) {
    const unsigned w = k.instance->outputWidth;
    const bool rgbOK = k.instance->rgbOutputOK != 0;
    for (const UpsampleRow& row : kUpsamplers) {
        // Comparing products needs no division and so loses no remainder, and 64 bits hold them
        // without overflow. No row has the ratio 1, so a frame as wide as the output goes on to
        // formatStage.
        if (uint64_t(w) * row.den != uint64_t(k.w) * row.num) {
            continue;
        }
        UpsampleConversionKernel kernel = nullptr;
        uint32_t result = k.format;
        uint64_t rows = k.h;
        if (k.format == qmhFormat8BitYUV) {
            kernel = row.yuv8;
        } else if (k.format == qmhFormat10BitYUV) {
            kernel = row.yuv10;
        } else if (isRgB32(k.format) && rgbOK) {
            kernel = row.rgb32;
        } else if (k.format == qmhFormat8BitBGRA) {
            // 'BGRA' gets this far only when the card takes no RGB. ARGB on such a card finds no
            // kernel here and is left to formatStage.
            kernel = row.bgraTo2vuy;
            result = qmhFormat8BitYUV;
            rows = uint64_t(k.h) + 1;  // the kernel's scratch row
        }
        if (kernel == nullptr) {
            return false;
        }
        // The stride is that of the result, not of the source: 1440 'BGRA' pixels made into 1920
        // '2vuy' pixels over 1080 rows need 3840 * 1081 = 4151040 bytes.
        if (!allocate(k, strideOf(result, w) * rows)) {
            return true;
        }
        kernel(k.source, k.buffer, int32_t(k.w), k.sourceRowBytes, int32_t(k.h));
        k.w = w;
        k.format = result;
        *indicator = 0;
        return true;
    }
    return false;
}

// Crops a frame taller than the output around its vertical centre, an even number of rows.
void cropHeight(Work& k, int* indicator) {
    const unsigned h = k.instance->outputHeight;
    if (k.h > h) {
        // Half the surplus with the lowest bit cleared, so that the first row kept has the same
        // parity as the old first row and the fields of an interlaced picture do not swap. 1086
        // rows cut to 1080 give 6 / 2 = 3, which becomes 2.
        const unsigned skip = (k.h - h) / 2 & ~1u;
        k.source += int64_t(skip) * k.sourceRowBytes;
        k.h = h;
        *indicator = 0;
    }
}

// Runs a row kernel from the (cropped) source into a new buffer of the result's stride.
bool convertRows(Work& k, RowConversionKernel kernel, uint32_t result, uint64_t extraRows,
                 uint64_t extraBytes, uint64_t writtenRowBytes) {
    // extraRows and extraBytes are room past the picture, and writtenRowBytes is what the kernel
    // fills in each row; the rest of the stride is blackened. The return value is true in every
    // case: a failed allocation shows only in k.refused and the null k.buffer.
    const uint64_t stride = strideOf(result, k.w);
    if (!allocate(k, stride * (k.h + extraRows) + extraBytes)) {
        return true;
    }
    kernel(k.source, k.buffer, int32_t(k.w), k.sourceRowBytes, int32_t(stride), int32_t(k.h));
    k.format = result;
    blackenRowTails(k.buffer, result, k.w, k.h, writtenRowBytes);
    return true;
}

// Step 8: the format stage. True when a buffer was made (or refused).
bool formatStage(Work& k, int* indicator) {
    // The cases are tried in order, and the first that fits ends the stage; false means that no
    // conversion applies. Only the 10-bit RGB formats are cropped, and only on the way to a
    // conversion, so a crop is never left without a new buffer.
    PellorinInstanceRec* inst = k.instance;
    const unsigned w = inst->outputWidth;
    const unsigned h = inst->outputHeight;
    const uint32_t f = k.format;

    // 2K film output in 'r210'.
    if (w == 2048 && h == 1556 && inst->r210OutputOK && f != qmhFormat10BitRGB && !isRgbx(f)) {
        // Only the RGB32 formats, '2vuy' and 'v210' get past this test; the 10-bit RGBX formats
        // are kept out by the condition above and handled further down.
        if (!isRgB32(f) && f != qmhFormat8BitYUV && f != qmhFormat10BitYUV) {
            k.refused = true;  // no transform makes 'r210' of it
            return true;
        }
        const uint64_t stride = strideOf(qmhFormat10BitRGB, k.w);
        if (!allocate(k, stride * k.h)) {
            return true;
        }
        QMH::PixelConversion::convertFrameToR210(f, k.source, k.w, k.h, k.sourceRowBytes, k.buffer,
                                                 int32_t(stride));
        k.format = qmhFormat10BitRGB;
        // At 2048 pixels the row is 8192 bytes, a multiple of 256, and has no tail; a frame of
        // another width may have one.
        blackenRowTails(k.buffer, k.format, k.w, k.h, 4 * uint64_t(k.w));
        return true;
    }
    // 'v210' as '2vuy' on HD outputs of cards that need it.
    if ((inst->hardwareDescription.hardwareFlags & HardwareFlagV210As2vuyInHD) && w > 720 &&
        f == qmhFormat10BitYUV) {
        return convertRows(k, Format_Conversion_v210_to_2vuy_Vector, qmhFormat8BitYUV, 1, 0,
                           2 * uint64_t(k.w));
    }
    // RGB32 on a card that takes no RGB here.
    if (isRgB32(f) && !inst->rgbOutputOK) {
        return convertRows(k, rgB32To2vuyKernel(f, k.w), qmhFormat8BitYUV, 0, 16,
                           2 * uint64_t(k.w));
    }
    if (isRgbx(f)) {
        // Such a card gets the frame unconverted, and therefore also uncropped.
        if ((inst->hardwareDescription.hardwareFlags & HardwareFlagRGBXOutput) &&
            inst->r210OutputOK) {
            return false;
        }
        cropHeight(k, indicator);
        if (k.w > w) {
            // Half the surplus at 4 bytes a pixel is the surplus times 2. Rounding it down to a
            // multiple of 8 pixels first makes the offset a multiple of 16 bytes, which keeps the
            // source's alignment. 2048 cut to 1920 skips 128 * 2 = 256 bytes, or 64 pixels on the
            // left.
            k.source += uint64_t((k.w - w) & ~7u) * 2;
            k.w = w;
            *indicator = 0;
        }
        if (inst->r210OutputOK) {
            *indicator = 0;
            return convertRows(k, rowKernelFor(kRGBXToR210, f), qmhFormat10BitRGB, 0, 0,
                               4 * uint64_t(k.w));
        }
        // To 'BGRA', then in place to '2vuy' when the card takes no RGB ('2vuy' rows are
        // never longer than the 'BGRA' rows they overwrite).
        convertRows(k, rowKernelFor(kRGBXToBGRA, f), qmhFormat8BitBGRA, 0, 32, 4 * uint64_t(k.w));
        // After a failed allocation the buffer is null and refused is already set, so true is the
        // right answer for both conditions.
        if (k.buffer == nullptr || inst->rgbOutputOK) {
            return true;
        }
        // The rows are read at one stride and written at the other: 1920 pixels are read from 7680
        // bytes and written to 3840.
        const uint64_t bgraStride = strideOf(qmhFormat8BitBGRA, k.w);
        const uint64_t yuvStride = strideOf(qmhFormat8BitYUV, k.w);
        (k.w <= 720 ? Format_Conversion_BGRA_to_SD_2vuy_Vector
                    : Format_Conversion_BGRA_to_HD_2vuy_Vector)(k.buffer, k.buffer, int32_t(k.w),
                                                                int32_t(bgraStride),
                                                                int32_t(yuvStride), int32_t(k.h));
        k.format = qmhFormat8BitYUV;
        // The tails are filled a second time because the rows now start at other offsets, and old
        // 'BGRA' bytes may lie between the last pixel and the new stride.
        blackenRowTails(k.buffer, k.format, k.w, k.h, 2 * uint64_t(k.w));
        return true;
    }
    if (f == qmhFormat10BitRGB) {
        if (inst->r210OutputOK) {
            return false;
        }
        cropHeight(k, indicator);
        if (k.w > w) {
            const uint64_t shift = (4 * uint64_t(k.w & ~3u) - 4 * uint64_t(w)) / 2;
            k.source += shift & ~uint64_t(15);
            k.w = w;
            *indicator = 0;
        }
        // The pixels drop to 8 bits a component here: 'BGRA' when the card takes RGB, else '2vuy'.
        // k.w is already cropped when it picks between the SD and HD kernels.
        if (inst->rgbOutputOK) {
            return convertRows(k, Format_Conversion_r210_to_BGRA_Vector, qmhFormat8BitBGRA, 0, 256,
                               4 * uint64_t(k.w));
        }
        return convertRows(k,
                           k.w <= 720 ? Format_Conversion_r210_to_SD_2vuy_Vector
                                      : Format_Conversion_r210_to_HD_2vuy_Vector,
                           qmhFormat8BitYUV, 0, 0, 2 * uint64_t(k.w));
    }
    return false;
}

}  // namespace

// The width passed in decides between the SD and HD kernels, and 720 still counts as SD. Any
// format other than 'BGRA' is read as ARGB, so a caller has to pass one of those two.
RowConversionKernel rgB32To2vuyKernel(uint32_t format, unsigned width) {
    const bool bgra = format == qmhFormat8BitBGRA;
    if (width <= 720) {
        return bgra ? Format_Conversion_BGRA_to_SD_2vuy_Vector
                    : Format_Conversion_ARGB_to_SD_2vuy_Vector;
    }
    return bgra ? Format_Conversion_BGRA_to_HD_2vuy_Vector
                : Format_Conversion_ARGB_to_HD_2vuy_Vector;
}

// active counts the bytes that hold pixels, and stride is the distance from one row to the next.
// The conversions size their buffers by this stride and the finished record reports it, so a
// change here has to suit the row layout of the kernels too.
RowLayoutOfRecord recordRowBytes(uint32_t format, unsigned w) {
    const uint64_t width = w;
    switch (format) {
        case qmhFormat8BitYUV:
            return {roundUp(2 * width, 4), roundUp(2 * width, 16)};
        case qmhFormat10BitYUV:
            // Six pixels pack into 16 bytes, and rows are padded to groups of 48 pixels in 128
            // bytes. 1280 pixels have 16 * 214 = 3424 active bytes and a stride of 128 * 27 =
            // 3456.
            return {16 * ((width + 5) / 6), 128 * ((width + 47) / 48)};
        case qmhFormat10BitRGB:
            return {4 * width, roundUp(4 * width, 256)};
        default:  // 32, 'BGRA'
            return {4 * width, roundUp(4 * width, 16)};
    }
}

// Rows are taken as packed, 4 * width bytes in and 2 * width out, and *dst may be the source
// itself, as in downconvert. This agrees with recordRowBytes only when 2 * width is a multiple of
// 16, as at 720 pixels with 1440 bytes. The caller supplies the memory behind *dst.
void FormatConversionRGBtoYUV(const void* src, void** dst, unsigned long* pixelFormat,
                              unsigned width, unsigned height) {
    const uint32_t format = uint32_t(*pixelFormat);
    rgB32To2vuyKernel(format == qmhFormat8BitBGRA ? format : qmhFormat8BitARGB, width)(
        src, *dst, int32_t(width), int32_t(4 * width), int32_t(2 * width), int32_t(height));
    *pixelFormat = qmhFormat8BitYUV;
}

// Returns 1 when the frame is refused, with *buffer null, and 0 otherwise. Zero covers three
// outcomes: consumed is set, the buffer is null because the frame can go as it is, or the buffer
// now belongs to the caller and the record describes it.
int ConversionForFrame(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame,
                       const QuillmarshOutputFrameParamRec* /*callerFrame*/, void** buffer,
                       bool* consumed, int* indicator) {
    *buffer = nullptr;
    *indicator = 1;
    if (instance->converting) {
        frame->frameFlags &= ~uint32_t(FrameFlagsFormatDependent);
    }
    Work k{instance,
           frame,
           static_cast<const uint8_t*>(frameAddress(frame->frameBuffer)),
           int32_t(frame->rowBytes),
           frame->width,
           frame->height,
           frame->pixelFormat};

    // When no kind is set, the output's height suggests one, for example PAL letterbox for 576
    // rows. It is only an offer: a frame whose size is in none of the tables still falls through
    // to the later steps.
    uint32_t kind = instance->outputConversionKind;
    if (kind == kOutputConversionNone) {
        kind = instance->outputHeight == 576    ? uint32_t(kOutputConversionPalLetterbox)
               : instance->outputHeight == 486  ? uint32_t(kOutputConversionNtscLetterbox)
               : instance->outputHeight == 1080 ? uint32_t(kOutputConversion720pTo1080i)
                                                : uint32_t(kOutputConversionNone);
    }
    bool taken = false;
    if (kind >= kOutputConversionPalLetterbox && kind <= kOutputConversionNtscAnamorphic) {
        // The two size tables share no entry, 1080 and 540 lines in one and 720 and 360 in the
        // other, so at most one of these steps finds the frame.
        taken = downconvert(k, kind) || paired720p(k, kind, indicator);
    } else if (kind == kOutputConversion720pTo1080i) {
        taken = paired720p(k, kind, indicator);
    } else if (kind == kOutputConversionSdCentreCut) {
        taken = centreCut(k, indicator);
    }
    // A taken frame skips both steps, and an upsampled one skips formatStage. At most one step
    // therefore makes a buffer, and k.buffer is never overwritten while it still holds one.
    if (!taken) {
        taken = upsample(k, indicator) || formatStage(k, indicator);
    }

    if (k.consumed) {
        *consumed = true;
        return 0;
    }
    if (k.refused) {
        releaseFrameBuffer(instance, k.buffer);
        return 1;
    }
    if (k.buffer == nullptr) {
        return 0;  // nothing to do: the frame goes as it is
    }
    *buffer = k.buffer;
    const RowLayoutOfRecord rows = recordRowBytes(k.format, k.w);
    frame->frameBuffer = frameAddressValue(k.buffer);
    frame->activeRowBytes = uint32_t(rows.active);
    frame->rowBytes = uint32_t(rows.stride);
    // The comparison has to come before pixelFormat is overwritten below; after that the two would
    // be equal and the format-dependent flags would outlive the format they belong to.
    if (k.format != frame->pixelFormat) {
        frame->frameFlags &= ~uint32_t(FrameFlagsFormatDependent);
    }
    frame->height = k.h;
    frame->width = k.w;
    frame->pixelFormat = k.format;
    return 0;
}

}  // namespace qmh::output
