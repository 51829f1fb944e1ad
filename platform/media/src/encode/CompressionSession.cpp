/*
 * Turns uncompressed pixel buffers into encoded frames through libavcodec, behind a C-style,
 * reference-counted API. Creating a session looks up the codec type, opens the encoder and
 * prepares one picture, one packet and one scaler, which serve the whole session. Encoding a frame
 * converts the caller's pixels into that picture, sends it, takes the packet back at once and
 * passes it to the output callback before returning. Because that state is reused without a lock,
 * encode calls on one session must not overlap; separate sessions share none of it.
 */
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "../read/FfmpegPointers.h"
#include "Encoders.h"
#include "media/ImageCompression.h"

using qmh::media::encode::EncoderEntry;
using qmh::media::encode::EncoderSettings;

// Settings gathered before a session exists. Session creation reads the quality from here and
// keeps no pointer, so the options may be released or changed afterwards without touching the
// session.
struct QMHCompressionSessionOptions {
    std::atomic<long> references{1};
    CodecQ quality = kCodecNormalQuality;
    bool allowAsync = false;
};

// One encoded picture on its way to the caller. It owns its packet, so the bytes stay readable
// until the last reference goes, even if the session has encoded more frames or been released by
// then.
struct QMHEncodedFrame {
    std::atomic<long> references{1};
    AVPacket* packet = nullptr;
    void* sourceFrameRefCon = nullptr;

    ~QMHEncodedFrame() { av_packet_free(&packet); }
};

// Everything an open encoder needs between frames. The owning pointers free whatever was set up,
// so a session dropped halfway through openEncoder cleans up after itself.
struct QMHCompressionSession {
    std::atomic<long> references{1};
    int width = 0;
    int height = 0;
    ICMEncodedFrameOutputRecord output{};
    // Fixed quantiser scale copied from the encoder settings; 0 means the encoder gets no
    // per-frame quality.
    int qscale = 0;
    // Timestamp of the next picture. It counts frames and ignores the caller's time values, which
    // keeps it strictly rising as encoders expect.
    std::int64_t next = 0;
    qmh::media::ffmpeg::Codec codec;
    qmh::media::ffmpeg::Scaler scaler;
    qmh::media::ffmpeg::Frame frame;  // the planar picture, made once
    qmh::media::ffmpeg::Packet packet;
};

namespace {

// Opens the encoder for the session; a status of the Image Compression Manager.
OSStatus openEncoder(QMHCompressionSession& s, const EncoderEntry& entry, TimeScale timescale,
                     CodecQ quality) {
    // The table can name an encoder that this build of libavcodec lacks, so a known codec type may
    // still end here.
    const AVCodec* codec = avcodec_find_encoder_by_name(entry.encoder);
    if (codec == nullptr) {
        return kNoCodecErr;
    }
    // A zero width in the entry means any size goes. DV types have one size: 720 x 480 passes for
    // DV NTSC, 720 x 486 gives kCodecSizeErr.
    if (entry.width != 0 && (s.width != entry.width || s.height != entry.height)) {
        return kCodecSizeErr;
    }
    // The pixel format must come from these settings and not from the entry, since a quality tier
    // can change it. The encoder, the picture and the scaler below all have to agree on it.
    const EncoderSettings settings = qmh::media::encode::settingsFor(entry, quality);
    s.codec.reset(avcodec_alloc_context3(codec));
    s.frame.reset(av_frame_alloc());
    s.packet.reset(av_packet_alloc());
    if (!s.codec || !s.frame || !s.packet) {
        return kMemFullErr;
    }
    AVCodecContext& c = *s.codec;
    c.width = s.width;
    c.height = s.height;
    c.pix_fmt = settings.format;
    // A type with its own rate overrides the caller's timescale: 30000/1001 becomes a time base of
    // 1001/30000. Without one, a timescale of 600 gives 1/600.
    c.time_base = entry.frameRate.num != 0 ? av_inv_q(entry.frameRate) : AVRational{1, timescale};
    if (entry.frameRate.num != 0) {
        c.framerate = entry.frameRate;
    }
    // The workers are the parallelism: one thread, each frame out as it goes in.
    c.thread_count = 1;
    // B-frames would make the encoder hold pictures back, and the encode call expects a packet for
    // each picture it sends.
    c.max_b_frames = 0;
    if (settings.qscale != 0) {
        c.flags |= AV_CODEC_FLAG_QSCALE;
        // libavcodec takes quality in lambda units, so scale 16 is passed as 16 x 118 = 1888. The
        // flag above makes it a constant scale instead of a bit rate target.
        c.global_quality = settings.qscale * FF_QP2LAMBDA;
        // Scale 1, the best quality, lies under libavcodec's usual minimum of 2, so the floor is
        // lowered to let it through.
        c.qmin = 1;
        s.qscale = settings.qscale;
    }
    AVDictionary* options = nullptr;
    if (settings.profile != nullptr) {
        av_dict_set(&options, "profile", settings.profile, 0);
    }
    const int opened = avcodec_open2(&c, codec, &options);
    // avcodec_open2 leaves the options it did not consume in the dictionary, so it is freed
    // whether or not the open succeeded.
    av_dict_free(&options);
    if (opened < 0) {
        return opened == AVERROR(ENOMEM) ? kMemFullErr : kCodecSizeErr;
    }
    // Format and size have to be set before av_frame_get_buffer, which works out the plane layout
    // from them.
    AVFrame& f = *s.frame;
    f.format = settings.format;
    f.width = s.width;
    f.height = s.height;
    if (av_frame_get_buffer(&f, 0) < 0) {
        return kMemFullErr;
    }
    // Source and target sizes are equal, so this only changes the pixel layout: packed 4:2:2 in
    // UYVY order, the one format the pixel buffers accept, to the encoder's planar format.
    s.scaler.reset(sws_getContext(s.width, s.height, AV_PIX_FMT_UYVY422, s.width, s.height,
                                  settings.format, SWS_BICUBIC, nullptr, nullptr, nullptr));
    return s.scaler ? kNoErr : kCodecSizeErr;
}

}  // namespace

OSStatus ICMCompressionSessionOptionsCreate(CFAllocatorRef,
                                            ICMCompressionSessionOptionsRef* options) {
    if (options == nullptr) {
        return kParamErr;
    }
    *options = new (std::nothrow) QMHCompressionSessionOptions;
    return *options ? kNoErr : kMemFullErr;
}

void ICMCompressionSessionOptionsRelease(ICMCompressionSessionOptionsRef options) {
    // The thread that drops the count from 1 to 0 deletes. Acquire-release ordering makes other
    // holders' earlier writes visible before the memory goes.
    if (options != nullptr && options->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete options;
    }
}

// Accepts a property only when its class, ID and exact byte size all match. Anything else returns
// kParamErr and leaves the options as they were.
OSStatus ICMCompressionSessionOptionsSetProperty(ICMCompressionSessionOptionsRef options,
                                                 ComponentPropertyClass propClass,
                                                 ComponentPropertyID propID,
                                                 ByteCount propValueSize,
                                                 ConstComponentValuePtr propValueAddress) {
    if (options == nullptr || propValueAddress == nullptr ||
        propClass != kQTPropertyClass_ICMCompressionSessionOptions) {
        return kParamErr;
    }
    if (propID == kICMCompressionSessionOptionsPropertyID_Quality &&
        propValueSize == sizeof(CodecQ)) {
        // Copied bytewise because the caller's address need not be aligned for CodecQ.
        std::memcpy(&options->quality, propValueAddress, sizeof(CodecQ));
        return kNoErr;
    }
    if (propID == kICMCompressionSessionOptionsPropertyID_AllowAsyncCompletion &&
        propValueSize == sizeof(Boolean)) {
        options->allowAsync = *static_cast<const Boolean*>(propValueAddress) != 0;
        return kNoErr;
    }
    return kParamErr;
}

// Checks arguments first, then size, then codec type, so the status names the first problem in
// that order. Once the out pointer is known to be usable it is cleared, and it stays null on
// failure. On success the caller owns one reference.
OSStatus ICMCompressionSessionCreate(CFAllocatorRef, int width, int height, CodecType cType,
                                     TimeScale timescale,
                                     ICMCompressionSessionOptionsRef compressionOptions,
                                     CFDictionaryRef,
                                     const ICMEncodedFrameOutputRecord* encodedFrameOutputRecord,
                                     ICMCompressionSessionRef* compressionSessionOut) {
    if (compressionSessionOut == nullptr) {
        return kParamErr;
    }
    *compressionSessionOut = nullptr;
    if (encodedFrameOutputRecord == nullptr ||
        encodedFrameOutputRecord->encodedFrameOutputCallback == nullptr || timescale <= 0) {
        return kParamErr;
    }
    if (width <= 0 || height <= 0) {
        return kCodecSizeErr;
    }
    qmh::media::installEncoders();
    const EncoderEntry* entry = qmh::media::encode::findEncoderEntry(cType);
    if (entry == nullptr) {
        return kNoCodecErr;
    }
    std::unique_ptr<QMHCompressionSession> session(new (std::nothrow) QMHCompressionSession);
    if (!session) {
        return kMemFullErr;
    }
    session->width = width;
    session->height = height;
    // The record is copied, so the caller's struct may go away, but what its refcon points at must
    // stay valid for as long as frames are encoded.
    session->output = *encodedFrameOutputRecord;
    const CodecQ quality = compressionOptions ? compressionOptions->quality : kCodecNormalQuality;
    // On failure the unique_ptr deletes the half-built session, along with the encoder parts
    // already made.
    if (OSStatus status = openEncoder(*session, *entry, timescale, quality); status != kNoErr) {
        return status;
    }
    *compressionSessionOut = session.release();
    return kNoErr;
}

void ICMCompressionSessionRelease(ICMCompressionSessionRef session) {
    if (session != nullptr && session->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete session;
    }
}

// Encodes one picture on the calling thread. The callback runs inside this call and only on
// success; a failure is reported through the returned status alone.
OSStatus ICMCompressionSessionEncodeFrame(ICMCompressionSessionRef session,
                                          CVPixelBufferRef pixelBuffer, TimeValue64, TimeValue64,
                                          ICMValidTimeFlags, ICMCompressionFrameOptionsRef,
                                          ICMSourceTrackingCallbackRecord*,
                                          void* sourceFrameRefCon) {
    // The scaler was built for one size, so the buffer must match it exactly. The row length is
    // checked because it is narrowed to int below.
    if (session == nullptr || pixelBuffer == nullptr ||
        CVPixelBufferGetWidth(pixelBuffer) != static_cast<std::size_t>(session->width) ||
        CVPixelBufferGetHeight(pixelBuffer) != static_cast<std::size_t>(session->height) ||
        CVPixelBufferGetBytesPerRow(pixelBuffer) > static_cast<std::size_t>(INT_MAX)) {
        return kParamErr;
    }
    AVFrame& frame = *session->frame;
    // The encoder lets go of the picture before it hands the packet back, so this copies
    // nothing unless an encoder kept a reference.
    if (av_frame_make_writable(&frame) < 0) {
        return kMemFullErr;
    }
    const auto* source = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixelBuffer));
    const int stride = static_cast<int>(CVPixelBufferGetBytesPerRow(pixelBuffer));
    sws_scale(session->scaler.get(), &source, &stride, 0, session->height, frame.data,
              frame.linesize);
    // The counter advances even if encoding then fails, so a later picture never reuses a
    // timestamp.
    frame.pts = session->next++;
    if (session->qscale != 0) {
        // Constant-scale encoding reads the quality from each picture, so setting it on the codec
        // context alone is not enough.
        frame.quality = session->qscale * FF_QP2LAMBDA;
    }
    AVCodecContext* codec = session->codec.get();
    AVPacket* packet = session->packet.get();
    // One picture in must give one packet out. An encoder that asks for more input first therefore
    // counts as a failure too.
    if (avcodec_send_frame(codec, &frame) < 0 || avcodec_receive_packet(codec, packet) < 0) {
        return kCodecErr;
    }
    auto* encoded = new (std::nothrow) QMHEncodedFrame;
    // If either allocation fails the packet's data is dropped, so the session's packet is empty
    // again for the next call. Deleting a null pointer, or a frame with a null packet, does
    // nothing harmful.
    if (encoded == nullptr || (encoded->packet = av_packet_alloc()) == nullptr) {
        delete encoded;
        av_packet_unref(packet);
        return kMemFullErr;
    }
    // Hands over the data without copying and leaves the session's packet blank for reuse.
    av_packet_move_ref(encoded->packet, packet);
    encoded->sourceFrameRefCon = sourceFrameRefCon;
    const ICMEncodedFrameOutputRecord& out = session->output;
    // The callback borrows the frame. It must retain it to keep the bytes, because the creating
    // reference is dropped right after.
    out.encodedFrameOutputCallback(out.encodedFrameOutputRefCon, session, kNoErr, encoded);
    ICMEncodedFrameRelease(encoded);
    return kNoErr;
}

// Has nothing to wait for: each encode call has delivered its frame or failed before it returns.
OSStatus ICMCompressionSessionCompleteFrames(ICMCompressionSessionRef session, Boolean, TimeValue64,
                                             TimeValue64) {
    return session != nullptr ? kNoErr : kParamErr;
}

ICMEncodedFrameRef ICMEncodedFrameRetain(ICMEncodedFrameRef frame) {
    if (frame != nullptr) {
        // Relaxed is enough here, since the caller already holds a reference that keeps the frame
        // alive.
        frame->references.fetch_add(1, std::memory_order_relaxed);
    }
    return frame;
}

void ICMEncodedFrameRelease(ICMEncodedFrameRef frame) {
    if (frame != nullptr && frame->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete frame;
    }
}

// The pointer belongs to the frame's packet and is valid only while a reference to the frame is
// held.
const std::uint8_t* ICMEncodedFrameGetDataPtr(ICMEncodedFrameRef frame) {
    return frame ? frame->packet->data : nullptr;
}

ByteCount ICMEncodedFrameGetDataSize(ICMEncodedFrameRef frame) {
    return frame ? static_cast<ByteCount>(frame->packet->size) : 0;
}

void* ICMEncodedFrameGetSourceFrameRefCon(ICMEncodedFrameRef frame) {
    return frame ? frame->sourceFrameRefCon : nullptr;
}
