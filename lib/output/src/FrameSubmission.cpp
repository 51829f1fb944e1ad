// Frames to the card: converted by the dispatcher, adapted to the card's own needs ('yuvA' for
// RGB in SD, no start-of-frame token values), marked as a single field where they are one, and
// shown at once or scheduled. Buffers made here come from the instance's allocator and either
// reach the caller or are released before the call returns.
#include "output/FrameSubmission.h"

#include <cstring>

#include "OutputBuffers.h"
#include "Pipeline.h"
#include "hardware/HardwareDescription.h"
#include "hardware/HardwareUserlandAccess.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::output {
namespace {

bool isRgB32(uint32_t format) {
    return format == qmhFormat8BitARGB || format == qmhFormat8BitBGRA;
}

// Runs a row kernel over the frame's RGB32 pixels: in place in the buffer made for this frame
// when the kernel can, else into a new buffer of 16-byte rows (`extra` bytes past the last).
int adaptRgB32(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame, void** buffer,
               RowConversionKernel kernel, uint64_t extra, uint32_t resultFormat) {
    const unsigned w = frame->width;
    const unsigned h = frame->height;
    void* source = frameAddress(frame->frameBuffer);
    const uint64_t stride = recordRowBytes(qmhFormat8BitBGRA, w).stride;
    // In place only over our own buffer holding the whole picture at 16-byte rows: the
    // kernels convert in place with equal row bytes.
    const bool inPlace = *buffer != nullptr && source == *buffer && frame->rowBytes >= 4 * w &&
                         frame->rowBytes % 16 == 0;
    void* destination = source;
    uint64_t destinationRowBytes = frame->rowBytes;
    // Pixels outside our own buffer are never written to; the kernel then gets a new destination.
    if (!inPlace) {
        destination = allocateFrameBuffer(instance, stride * h + extra);
        // A failure leaves *buffer and the record as they were, so the caller still holds any
        // earlier buffer and releases it.
        if (destination == nullptr) {
            return 1;
        }
        destinationRowBytes = stride;
    }
    kernel(source, destination, int32_t(w), int32_t(frame->rowBytes), int32_t(destinationRowBytes),
           int32_t(h));
    // The old buffer may be what the kernel read from, so it can go only after the kernel has run.
    // The record is then pointed at the new memory and its stride.
    if (!inPlace) {
        releaseFrameBuffer(instance, *buffer);  // an earlier conversion's, now copied
        *buffer = destination;
        frame->frameBuffer = frameAddressValue(destination);
        frame->rowBytes = uint32_t(stride);
    }
    frame->activeRowBytes = 4 * w;
    frame->pixelFormat = resultFormat;
    return 0;
}

// The card adaptations; 0, or 1 when a buffer could not be had.
int adaptToCard(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame, void** buffer,
                int* indicator, bool scheduled) {
    const uint32_t flags = instance->hardwareDescription.hardwareFlags;
    if (!isRgB32(frame->pixelFormat)) {
        return 0;
    }
    // This comes before the token removal, so in SD a card with both flags gets only the 'yuvA'
    // conversion. The output's width decides, not the frame's.
    if ((flags & HardwareFlagRGBAsYUVAInSD) && instance->outputWidth <= 720) {
        const int status = ConvertFrameToYUVA(instance, frame, buffer);
        // For a frame shown at once the indicator is cleared even when the conversion failed; for
        // a scheduled one only when it succeeded.
        if (!scheduled || status == 0) {
            *indicator = 0;
        }
        return status;
    }
    if (flags & HardwareFlagRemoveSOFTokens) {
        return RemoveSOFTokensFromFrame(instance, frame, buffer);
    }
    return 0;
}

// Half of 1080 is 540 and half of 486 is 243. A 240-row field on a 486-row output fails the
// doubling, since 240 * 2 is 480, and so has a test of its own. The flag is only set here, never
// cleared, so one that the caller set stays.
void markSingleField(const PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame) {
    if (uint64_t(frame->height) * 2 == instance->outputHeight ||
        (frame->height == 240 && instance->outputHeight == 486)) {
        frame->frameFlags |= FrameFlagSingleField;
    }
}

// ScheduleFrame asks this only when no conversion has made a buffer. The height plays no part in
// the answer.
bool needsRealigning(const PellorinInstanceRec* instance, const QuillmarshOutputFrameParamRec& f) {
    return f.frameBuffer % 8 != 0 || f.width != instance->outputWidth ||
           (f.frameFlags & FrameFlagRealign) != 0;
}

}  // namespace

// The frame must already be RGB32, which adaptToCard checks first; a format other than 'BGRA' is
// read as ARGB.
int ConvertFrameToYUVA(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame,
                       void** buffer) {
    return adaptRgB32(instance, frame, buffer,
                      frame->pixelFormat == qmhFormat8BitBGRA
                          ? Format_Conversion_BGRA_to_SD_YUVA_Vector
                          : Format_Conversion_ARGB_to_SD_YUVA_Vector,
                      32, qmhFormat10BitYUVA);
}

int RemoveSOFTokensFromFrame(PellorinInstanceRec* instance, QuillmarshOutputFrameParamRec* frame,
                             void** buffer) {
    return adaptRgB32(instance, frame, buffer, Remove_SOF_Tokens_From_RGB_Vector, 0,
                      frame->pixelFormat);
}

}  // namespace qmh::output

using namespace qmh::output;

extern "C" {

// The caller's frame is not changed: the steps work on a copy, which is left in work for the
// caller when one is given. Unlike ScheduleFrame, this path does not call RealignFrame.
IOReturn DrawFrameNow(PellorinInstanceRec* instance, const QuillmarshOutputFrameParamRec* frame,
                      QuillmarshOutputFrameParamRec* work, void** outBuffer, int* indicator) {
    if (instance == nullptr || frame == nullptr) {
        return kIOReturnBadArgument;
    }
    if (outBuffer != nullptr) {
        *outBuffer = nullptr;
    }
    int localIndicator = 0;
    int* shown = indicator != nullptr ? indicator : &localIndicator;
    *shown = 1;
    if (instance->allocator == nullptr) {
        return kOutputStatusFailed;  // no output was started
    }
    QuillmarshOutputFrameParamRec local;
    QuillmarshOutputFrameParamRec* record = work != nullptr ? work : &local;
    std::memcpy(record, frame, sizeof *record);
    record->displayTimeScale = 0;  // shown at once: never paired

    void* buffer = nullptr;
    bool consumed = false;
    IOReturn status = ConversionForFrame(instance, record, frame, &buffer, &consumed, shown);
    // Each step runs only while status is success, and the paths meet again at the release below,
    // so a buffer made before a later failure is not lost.
    if (status == kIOReturnSuccess) {
        status = adaptToCard(instance, record, &buffer, shown, false);
    }
    if (status == kIOReturnSuccess) {
        markSingleField(instance, record);
        status = HardwareDrawFrameNow(instance, record);
    }
    if (buffer != nullptr) {
        // The caller receives the buffer only after a successful draw, when it passed outBuffer
        // and the instance does not use the default allocator. Otherwise the buffer is released
        // once the draw call has returned, and the indicator goes to 0.
        if (status == kIOReturnSuccess && outBuffer != nullptr &&
            instance->allocator != DefaultOutputAllocator) {
            *outBuffer = buffer;
        } else {
            releaseFrameBuffer(instance, buffer);
            *shown = 0;
        }
    }
    return status;
}

IOReturn ScheduleFrame(PellorinInstanceRec* instance, const QuillmarshOutputFrameParamRec* frame,
                       uint32_t /*ignored*/, void* result, QuillmarshOutputFrameParamRec* work,
                       void** outBuffer, uint32_t* zeroOut, int* indicator) {
    if (instance == nullptr || frame == nullptr) {
        return kIOReturnBadArgument;
    }
    // Without a work record there is nowhere to describe a converted frame, so the frame goes to
    // the card as given and the other out parameters stay untouched.
    if (work == nullptr) {
        return HardwareScheduleFrame(instance, frame, result);
    }
    if (outBuffer == nullptr || indicator == nullptr) {
        return kIOReturnBadArgument;
    }
    std::memcpy(work, frame, sizeof *work);
    *outBuffer = nullptr;
    if (zeroOut != nullptr) {
        *zeroOut = 0;
    }
    *indicator = 1;
    if (instance->allocator == nullptr) {
        return kOutputStatusFailed;  // no output was started
    }

    void* buffer = nullptr;
    bool consumed = false;
    IOReturn status = ConversionForFrame(instance, work, frame, &buffer, &consumed, indicator);
    // ConversionForFrame sets buffer only when it succeeds, so there is nothing to release here.
    if (status != kIOReturnSuccess) {
        return status;
    }
    if (consumed) {
        return kIOReturnSuccess;  // held as the first of a 720p pair
    }
    if (buffer == nullptr && needsRealigning(instance, *work)) {
        status = RealignFrame(instance, work, &buffer, indicator);
        if (status != kIOReturnSuccess) {
            return status;
        }
    }
    status = adaptToCard(instance, work, &buffer, indicator, true);
    if (status == kIOReturnSuccess) {
        markSingleField(instance, work);
        status = HardwareScheduleFrame(instance, work, result);
    }
    // The buffer may come from the conversion, from RealignFrame or from adaptRgB32. *outBuffer is
    // still null at this point, so the caller never sees an address that has been released. On
    // success the buffer must not be released here, because the scheduled record points at it; it
    // passes to the caller instead.
    if (status != kIOReturnSuccess) {
        releaseFrameBuffer(instance, buffer);
        return status;
    }
    *outBuffer = buffer;
    return kIOReturnSuccess;
}

IOReturn DrawFrameNowWithGammaCorrection(PellorinInstanceRec* instance,
                                         QuillmarshOutputFrameParamRec* frame,
                                         const uint8_t* table) {
    if (instance == nullptr || frame == nullptr || table == nullptr) {
        return kIOReturnBadArgument;
    }
    const uint32_t flags = instance->hardwareDescription.hardwareFlags;
    // The corrected pixels go straight into one of the card's mapped buffers, and nothing on this
    // path converts, adapts or crops. The frame therefore has to be ARGB at the exact output size,
    // on a card that needs neither adaptation.
    if (frame->pixelFormat != qmhFormat8BitARGB || !instance->rgbOutputOK ||
        (flags & (HardwareFlagRGBAsYUVAInSD | HardwareFlagRemoveSOFTokens)) != 0 ||
        frame->width != instance->outputWidth || frame->height != instance->outputHeight) {
        return kOutputStatusFailed;
    }
    if (!instance->drawFrameNowBuffersMapped) {
        MapDrawFrameNowBuffersIntoClient(instance);
    }
    // The result of the mapping call is not looked at; a count of zero is what tells that there is
    // no buffer to draw into.
    if (instance->drawFrameNowBufferCount == 0) {
        return kOutputStatusFailed;
    }
    uint32_t index = 0, width = 0, height = 0;
    const IOReturn status = GetDrawFrameNowSyncFrame(instance, frame->pixelFormat,
                                                     frame->frameFlags, &index, &width, &height);
    if (status != kIOReturnSuccess) {
        return status;
    }
    const uint64_t bytes = uint64_t(width) * 4 * height;
    // A sync frame is held from here on, so each way out has to complete it, with 1 when nothing
    // was drawn. The index is compared with the count before it is used as a subscript. A
    // 1920x1080 frame needs 1920 * 4 * 1080 = 8294400 bytes.
    if (width != frame->width || height != frame->height ||
        index >= instance->drawFrameNowBufferCount ||
        bytes > instance->drawFrameNowBufferSizes[index]) {
        CompleteDrawFrameNowSyncFrame(instance, 1);
        return kOutputStatusFailed;
    }
    // The destination rows are packed at width * 4 bytes, the same layout that the size test above
    // reckons with.
    GammaCorrectARGB(frameAddress(frame->frameBuffer),
                     frameAddress(instance->drawFrameNowBuffers[index]), int32_t(width),
                     int32_t(frame->rowBytes), int32_t(width * 4), int32_t(height), table);
    return CompleteDrawFrameNowSyncFrame(instance, 0);
}

}  // extern "C"
