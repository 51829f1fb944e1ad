#pragma once
// The Image Compression Manager's compression sessions and CoreVideo's pixel buffers, as the
// recording server uses them, on libavcodec. A session takes '2vuy' frames (8-bit 4:2:2, bytes
// Cb Y0 Cr Y1) in place, converts each into a planar frame of its own with libswscale and
// encodes it on the calling thread; the encoded frame reaches the completion callback before
// the encode call returns.
//
// Differences from the original platform:
// - Compression is synchronous and has no frame delay: the completion runs on the caller's
//   thread inside ICMCompressionSessionEncodeFrame, and ICMCompressionSessionCompleteFrames
//   finds nothing pending. A frame the encoder refuses fails the encode call itself; the
//   completion is called only with encoded frames (error noErr).
// - The completion takes four arguments (no reserved pointer).
// - A session is used by one thread at a time; sessions, options, pixel buffers and encoded
//   frames may be retained and released from any thread.
// - Only '2vuy' pixel buffers made over the caller's bytes exist; a frame must have the
//   session's width and height.
// - The codec types a session takes are those InstallEncoders registered; libav's own log
//   is silenced by it.

#include <cstddef>
#include <cstdint>

#include "media/Components.h"
#include "media/Movies.h"

inline constexpr OSStatus kCodecErr = -8960;
inline constexpr OSStatus kNoCodecErr = -8961;
inline constexpr OSStatus kCodecSizeErr = -8963;

using CVReturn = std::int32_t;
inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;

inline constexpr OSType k2vuyPixelFormat = qmh::media::Fcc("2vuy");

// --- Pixel buffers ---
struct QMHPixelBuffer;
using CVPixelBufferRef = QMHPixelBuffer*;
using CVPixelBufferReleaseBytesCallback = void (*)(void* releaseRefCon, const void* baseAddress);

// A buffer over the caller's bytes (nothing is copied); releaseCallback, when given, runs
// when the last reference goes. Only k2vuyPixelFormat, with at least 2 x width bytes a row.
CVReturn CVPixelBufferCreateWithBytes(CFAllocatorRef allocator, std::size_t width,
                                      std::size_t height, OSType pixelFormatType, void* baseAddress,
                                      std::size_t bytesPerRow,
                                      CVPixelBufferReleaseBytesCallback releaseCallback,
                                      void* releaseRefCon, CFDictionaryRef pixelBufferAttributes,
                                      CVPixelBufferRef* pixelBufferOut);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
void CVPixelBufferRelease(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);

// --- Compression sessions ---
struct QMHCompressionSessionOptions;
struct QMHCompressionSession;
struct QMHEncodedFrame;
using ICMCompressionSessionOptionsRef = QMHCompressionSessionOptions*;
using ICMCompressionSessionRef = QMHCompressionSession*;
using ICMEncodedFrameRef = QMHEncodedFrame*;
using ICMCompressionFrameOptionsRef = void*;
using ICMValidTimeFlags = std::uint32_t;

inline constexpr ComponentPropertyClass kQTPropertyClass_ICMCompressionSessionOptions =
    qmh::media::Fcc("icso");
inline constexpr ComponentPropertyID kICMCompressionSessionOptionsPropertyID_Quality =
    qmh::media::Fcc("qual");
inline constexpr ComponentPropertyID kICMCompressionSessionOptionsPropertyID_AllowAsyncCompletion =
    qmh::media::Fcc("asok");

inline constexpr CodecQ kCodecMinQuality = 0x000;
inline constexpr CodecQ kCodecLowQuality = 0x200;
inline constexpr CodecQ kCodecNormalQuality = 0x300;
inline constexpr CodecQ kCodecMaxQuality = 0x3FF;
inline constexpr CodecQ kCodecLosslessQuality = 0x400;

using ICMEncodedFrameOutputCallback = OSStatus (*)(void* encodedFrameOutputRefCon,
                                                   ICMCompressionSessionRef session, OSStatus error,
                                                   ICMEncodedFrameRef frame);
struct ICMEncodedFrameOutputRecord {
    ICMEncodedFrameOutputCallback encodedFrameOutputCallback;
    void* encodedFrameOutputRefCon;
    void* frameDataAllocator;  // unused
};
struct ICMSourceTrackingCallbackRecord;

OSStatus ICMCompressionSessionOptionsCreate(CFAllocatorRef allocator,
                                            ICMCompressionSessionOptionsRef* options);
void ICMCompressionSessionOptionsRelease(ICMCompressionSessionOptionsRef options);
// Class 'icso': 'qual' (4 bytes, CodecQ, default codecNormalQuality) and 'asok' (1 byte).
// Another property answers paramErr, as does a wrong size.
OSStatus ICMCompressionSessionOptionsSetProperty(ICMCompressionSessionOptionsRef options,
                                                 ComponentPropertyClass propClass,
                                                 ComponentPropertyID propID,
                                                 ByteCount propValueSize,
                                                 ConstComponentValuePtr propValueAddress);

// noCodecErr for a type no installed encoder takes, codecSizeErr for a size the encoder
// refuses, paramErr for a missing callback or session pointer.
OSStatus ICMCompressionSessionCreate(CFAllocatorRef allocator, int width, int height,
                                     CodecType cType, TimeScale timescale,
                                     ICMCompressionSessionOptionsRef compressionOptions,
                                     CFDictionaryRef sourcePixelBufferAttributes,
                                     const ICMEncodedFrameOutputRecord* encodedFrameOutputRecord,
                                     ICMCompressionSessionRef* compressionSessionOut);
void ICMCompressionSessionRelease(ICMCompressionSessionRef session);

// Encodes the frame now; the completion gets the encoded frame (which it retains to keep)
// before this returns. The pixel buffer is only read. paramErr for a buffer that is not the
// session's size, codecErr when the encoder fails.
OSStatus ICMCompressionSessionEncodeFrame(ICMCompressionSessionRef session,
                                          CVPixelBufferRef pixelBuffer,
                                          TimeValue64 displayTimeStamp, TimeValue64 displayDuration,
                                          ICMValidTimeFlags validTimeFlags,
                                          ICMCompressionFrameOptionsRef frameOptions,
                                          ICMSourceTrackingCallbackRecord* sourceTrackingCallback,
                                          void* sourceFrameRefCon);
// Every frame has completed already: nothing to emit.
OSStatus ICMCompressionSessionCompleteFrames(ICMCompressionSessionRef session,
                                             Boolean completeAllFrames,
                                             TimeValue64 completeUntilDisplayTimeStamp,
                                             TimeValue64 nextDisplayTimeStamp);

ICMEncodedFrameRef ICMEncodedFrameRetain(ICMEncodedFrameRef frame);
void ICMEncodedFrameRelease(ICMEncodedFrameRef frame);
const std::uint8_t* ICMEncodedFrameGetDataPtr(ICMEncodedFrameRef frame);
ByteCount ICMEncodedFrameGetDataSize(ICMEncodedFrameRef frame);
// The sourceFrameRefCon given to the encode call.
void* ICMEncodedFrameGetSourceFrameRefCon(ICMEncodedFrameRef frame);

namespace qmh::media {

// Registers a compressor entry (manufacturer kQMHComponentManufacturer) for each codec type
// whose libavcodec encoder this process has: 'apco' 'apcs' 'apcn' 'apch' (ProRes 422 Proxy,
// LT, standard, HQ), 'AVdn' (DNxHR), 'jpeg' (Motion JPEG), 'dvc ' 'dvcp' 'dv5n' 'dv5p' (DV).
// Also turns libav's logging off. Safe to call more than once and from any thread.
void installEncoders();

}  // namespace qmh::media
