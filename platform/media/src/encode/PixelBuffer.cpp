/*
 * Wraps caller-owned pixel memory in a reference-counted buffer without copying it. Creation
 * checks the format and layout, the getters hand the encoder its geometry and address, and the
 * last release gives the memory back through the caller's callback.
 */
#include <atomic>
#include <new>

#include "media/ImageCompression.h"

// The base pointer is borrowed, so the pixels must stay valid until the release callback has run.
struct QMHPixelBuffer {
    std::atomic<long> references{1};
    std::size_t width;
    std::size_t height;
    std::size_t bytesPerRow;
    void* base;
    CVPixelBufferReleaseBytesCallback release;
    void* releaseRefCon;
};

CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef, std::size_t width, std::size_t height,
                                      OSType pixelFormatType, void* baseAddress,
                                      std::size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback,
                                      void* releaseRefCon, CFDictionaryRef,
                                      CVPixelBufferRef* pixelBufferOut) {
    if (pixelBufferOut == nullptr) {
        return kCVReturnInvalidArgument;
    }
    *pixelBufferOut = nullptr;
    if (pixelFormatType != k2vuyPixelFormat) {
        return kCVReturnInvalidPixelFormat;
    }
    // A pixel takes two bytes, so 720 pixels need at least 1440 bytes a row. Dividing the row
    // length avoids the overflow that doubling a huge width could cause.
    if (baseAddress == nullptr || width == 0 || height == 0 || width > bytesPerRow / 2) {
        return kCVReturnInvalidArgument;
    }
    // The callback is tied to the memory only once this succeeds. On every failure the caller
    // still has to free the bytes itself.
    auto* buffer = new (std::nothrow) QMHPixelBuffer{
        {1}, width, height, bytesPerRow, baseAddress, releaseCallback, releaseRefCon};
    if (buffer == nullptr) {
        return kCVReturnAllocationFailed;
    }
    *pixelBufferOut = buffer;
    return kCVReturnSuccess;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) {
    if (buffer != nullptr) {
        buffer->references.fetch_add(1, std::memory_order_relaxed);
    }
    return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer) {
    if (buffer == nullptr || buffer->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    // Runs before the delete because its arguments live in the buffer. With no callback, the
    // pixels are left to the caller.
    if (buffer->release != nullptr) {
        buffer->release(buffer->releaseRefCon, buffer->base);
    }
    delete buffer;
}

// This getter and those below answer a null buffer with zero or null instead of failing.
std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) {
    return buffer ? buffer->width : 0;
}
std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) {
    return buffer ? buffer->height : 0;
}
std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer) {
    return buffer ? buffer->bytesPerRow : 0;
}
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer) {
    return buffer ? buffer->base : nullptr;
}
