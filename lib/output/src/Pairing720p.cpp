// 720p-family frames to interlaced pictures: one frame fills both fields, or two consecutive
// scheduled frames fill one field each, the first held in the instance until the second comes.
#include <algorithm>
#include <cstring>

#include "OutputBuffers.h"
#include "Pipeline.h"
#include "hardware/HardwareDescription.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::output {
namespace {

// Scratch the field kernels use past the picture, per output format.
constexpr uint64_t kScratch2vuy = 30720;
constexpr uint64_t kScratchRGB32 = 47040;
constexpr uint64_t kScratchV210 = 26560;

bool isRgB32(uint32_t format) {
    return format == qmhFormat8BitARGB || format == qmhFormat8BitBGRA;
}

// Packed row bytes of the pictures the field kernels write.
uint64_t packedPictureRow(uint32_t format, unsigned outW) {
    if (format == qmhFormat10BitYUV) {
        return 8 * uint64_t(outW) / 3;
    }
    return (isRgB32(format) ? 4 : 2) * uint64_t(outW);
}

// A buffer the routine releases on every path out.
class TemporaryBuffer {
public:
    explicit TemporaryBuffer(PellorinInstanceRec* instance) : instance_(instance) {}
    ~TemporaryBuffer() { releaseFrameBuffer(instance_, data_); }
    TemporaryBuffer(const TemporaryBuffer&) = delete;
    TemporaryBuffer& operator=(const TemporaryBuffer&) = delete;
    bool allocate(uint64_t size) {
        data_ = allocateFrameBuffer(instance_, size);
        return data_ != nullptr;
    }
    void* data() const { return data_; }

private:
    PellorinInstanceRec* instance_;
    void* data_ = nullptr;
};

}  // namespace

uint64_t pairedPictureBytes(uint32_t format, unsigned outW, unsigned outH) {
    const uint64_t picture = packedPictureRow(format, outW) * outH;
    if (format == qmhFormat10BitYUV) {
        return picture + kScratchV210;
    }
    return picture + (isRgB32(format) ? kScratchRGB32 : kScratch2vuy);
}

int ConversionFor720pFrames(PellorinInstanceRec* instance, FieldConversionKernel kernel2vuy,
                            FieldConversionKernel kernelV210,
                            FieldConversionKernel kernelV210To2vuy,
                            FieldConversionKernel kernelRGB32, unsigned outW, unsigned outH,
                            QuillmarshOutputFrameParamRec* frame, unsigned* width, unsigned* height,
                            unsigned long* pixelFormat, void** buffer, bool* consumed) {
    InstanceLock lock(instance);
    QuillmarshOutputFrameParamRec& held = instance->heldFrame;

    // 1. Scheduled frames within two frame times of each other are paired.
    const uint64_t elapsed = uint32_t(frame->displayDuration);
    const int64_t frameTime = int64_t(frame->displayTimeScale);
    const bool paired = !(frame->frameFlags & FrameFlagNoPairing) && frameTime > 0 &&
                        elapsed < 2 * uint64_t(frameTime);
    bool first = true;
    bool second = true;
    if (!paired) {
        releaseFrameBuffer(instance, frameAddress(held.frameBuffer));
        held.frameBuffer = 0;
    } else {
        first = held.frameBuffer == 0;
        second = !first;
    }

    // 2. Kernel and output format.
    const uint32_t format = frame->pixelFormat;
    const bool rgbWithoutRGBOutput = isRgB32(format) && !instance->rgbOutputOK;
    FieldConversionKernel kernel = nullptr;
    uint32_t outFormat = format;
    if (format == qmhFormat8BitYUV) {
        kernel = kernel2vuy;
    } else if (format == qmhFormat10BitYUV) {
        if (instance->outputWidth == 720 ||
            !(instance->hardwareDescription.hardwareFlags & HardwareFlagV210As2vuyInHD)) {
            kernel = kernelV210;
        } else {
            kernel = kernelV210To2vuy;
            outFormat = qmhFormat8BitYUV;
        }
    } else if (isRgB32(format) && instance->rgbOutputOK) {
        kernel = kernelRGB32;
    }

    // 3. A held half picture in another format becomes '2vuy', in a buffer with the room the
    // '2vuy' field kernels need past the picture.
    const bool mismatch =
        held.frameBuffer != 0 && (held.pixelFormat != outFormat || rgbWithoutRGBOutput);
    if (mismatch && (isRgB32(held.pixelFormat) || held.pixelFormat == qmhFormat10BitYUV)) {
        const uint64_t rowBytes = 2 * uint64_t(outW);
        const uint64_t size =
            std::max(pairedPictureBytes(qmhFormat8BitYUV, outW, outH), rowBytes * (outH + 1));
        void* converted = allocateFrameBuffer(instance, size);
        if (converted == nullptr) {
            return 1;
        }
        const RowConversionKernel convert = held.pixelFormat == qmhFormat10BitYUV
                                                ? Format_Conversion_v210_to_2vuy_Vector
                                                : rgB32To2vuyKernel(held.pixelFormat, outW);
        convert(frameAddress(held.frameBuffer), converted, int32_t(outW),
                int32_t(packedPictureRow(held.pixelFormat, outW)), int32_t(rowBytes),
                int32_t(outH));
        releaseFrameBuffer(instance, frameAddress(held.frameBuffer));
        held.frameBuffer = frameAddressValue(converted);
        held.rowBytes = uint32_t(rowBytes);
        held.pixelFormat = qmhFormat8BitYUV;
    }

    // 4. The source as '2vuy' when formats must be brought together or the card takes no RGB.
    const uint8_t* source = static_cast<const uint8_t*>(frameAddress(frame->frameBuffer));
    int64_t sourceRowBytes = int64_t(frame->rowBytes);
    TemporaryBuffer temporary(instance);
    if ((mismatch && (isRgB32(outFormat) || outFormat == qmhFormat10BitYUV)) ||
        rgbWithoutRGBOutput) {
        const uint64_t rowBytes = 2 * uint64_t(frame->width);
        if (!temporary.allocate(rowBytes * (uint64_t(frame->height) + 1))) {
            return 1;
        }
        // The colour matrix is the output's: a narrow frame on an HD output is BT.709.
        const RowConversionKernel convert = format == qmhFormat10BitYUV
                                                ? Format_Conversion_v210_to_2vuy_Vector
                                                : rgB32To2vuyKernel(format, outW);
        convert(source, temporary.data(), int32_t(frame->width), int32_t(sourceRowBytes),
                int32_t(rowBytes), int32_t(frame->height));
        source = static_cast<const uint8_t*>(temporary.data());
        sourceRowBytes = int64_t(rowBytes);
        kernel = kernel2vuy;
        outFormat = qmhFormat8BitYUV;
    }

    // 5. No kernel: the dispatcher goes on with its other rules.
    if (kernel == nullptr) {
        return 0;
    }

    // 6. Field 0 into a new picture.
    if (first) {
        void* picture = allocateFrameBuffer(instance, pairedPictureBytes(outFormat, outW, outH));
        if (picture == nullptr) {
            return 1;
        }
        kernel(source, picture, int32_t(sourceRowBytes), 0);
        held = *frame;
        held.frameBuffer = frameAddressValue(picture);
        held.pixelFormat = outFormat;
        if (!second) {
            *consumed = true;
            if (instance->frameIdQueue != nullptr) {
                instance->frameIdQueue->push_back(frame->frameID);
            }
            return 0;
        }
    }

    // 7. Field 1 completes the held picture, read in the held frame's row order.
    if ((held.frameFlags ^ frame->frameFlags) & FrameFlagRowsReversed) {
        frame->frameFlags ^= FrameFlagRowsReversed;
        source += (int64_t(frame->height) - 1) * sourceRowBytes;
        sourceRowBytes = -sourceRowBytes;
    }
    kernel(source, frameAddress(held.frameBuffer), int32_t(sourceRowBytes), 1);
    *width = outW;
    *height = outH;
    *pixelFormat = outFormat;
    *buffer = frameAddress(held.frameBuffer);
    if (!first) {
        frame->displayTime = held.displayTime;
        frame->displayDuration += held.displayDuration;
    }
    held.frameBuffer = 0;
    return 0;
}

}  // namespace qmh::output
