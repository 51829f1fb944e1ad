// Frames and sessions for the encoder tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "media/ImageCompression.h"

namespace qmh::media::test {

using Picture = std::vector<std::uint8_t>;

// A '2vuy' picture with gradients, edges and fine detail that moves with `index`; every value
// inside the video range so that full-range encoders see no clipping.
inline Picture makePicture(int width, int height, int index) {
    // Two bytes a pixel and no padding between lines. The width must be even, because each step of
    // the inner loop writes four bytes for two pixels.
    Picture p(static_cast<std::size_t>(width) * 2 * height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.data() + static_cast<std::size_t>(y) * 2 * width;
        for (int x = 0; x < width; x += 2) {
            // Each index shifts the pattern by seven pixels, so successive pictures differ in
            // edges and detail as well as in colour.
            const int shifted = x + 7 * index;
            // A checkerboard of 96 x 64 pixel fields: true at the top left corner, false from x =
            // 96, true again from y = 64 there.
            const bool edge = ((shifted / 96) + (y / 64)) % 2 == 0;
            const int detail = ((shifted * 13 + y * 7) ^ (y * 3)) % 23;
            // The remainder keeps luma within 16 to 234. In a picture 640 wide, the first pixel of
            // index 0 gets 16 + 20 = 36; for index 1 the shift of 7 gives 16 + 1 + 20 + 22 = 59.
            auto luma = [&](int dx) {
                return static_cast<std::uint8_t>(16 + ((shifted + dx) * 150 / width +
                                                       y * 40 / height + (edge ? 20 : 0) + detail) %
                                                          219);
            };
            // The byte order is Cb, Y, Cr, Y: the two pixels share one colour pair, and `x`
            // advances by two, so the pair at x = 2 starts at byte 4.
            std::uint8_t* px = row + 2 * x;
            px[0] = static_cast<std::uint8_t>(16 + (x * 224 / width + index * 3) % 224);  // Cb
            px[1] = luma(0);
            px[2] = static_cast<std::uint8_t>(16 + (y * 224 / height + (edge ? 30 : 0)) % 224);
            px[3] = luma(1);
        }
    }
    return p;
}

// Peak signal-to-noise ratio over every byte of two pictures of equal size.
inline double psnr(const Picture& a, const Picture& b) {
    // No comparison is possible, and 0 is a value that fails a test asking for a minimum.
    if (a.size() != b.size() || a.empty()) {
        return 0;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Equal pictures would divide by zero below, so they get a fixed high value instead.
    if (sum == 0) {
        return 99;
    }
    // The mean squared error is sum / size. If every byte is off by one it is 1, and the result is
    // 10 * log10(65025), about 48.1.
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// A session whose completions are collected in order, each with its source reference.
class CollectingSession {
public:
    // `bytes` is a copy, so it stays readable however long the encoder's frame lives. A failed
    // completion is stored as empty bytes with a null `refCon`.
    struct Encoded {
        std::vector<std::uint8_t> bytes;
        void* refCon;
    };

    // Sets quality and asynchronous completion on temporary options, then opens the session with
    // them; the first failing status is returned. Call it once per object, since `session_` is
    // overwritten without releasing an earlier session.
    OSStatus create(CodecType type, int width, int height, TimeScale scale, CodecQ quality) {
        ICMCompressionSessionOptionsRef options = nullptr;
        OSStatus status = ICMCompressionSessionOptionsCreate(nullptr, &options);
        if (status != kNoErr) {
            return status;
        }
        status = ICMCompressionSessionOptionsSetProperty(
            options, kQTPropertyClass_ICMCompressionSessionOptions,
            kICMCompressionSessionOptionsPropertyID_Quality, sizeof quality, &quality);
        const Boolean async = 1;
        if (status == kNoErr) {
            status = ICMCompressionSessionOptionsSetProperty(
                options, kQTPropertyClass_ICMCompressionSessionOptions,
                kICMCompressionSessionOptionsPropertyID_AllowAsyncCompletion, 1, &async);
        }
        if (status == kNoErr) {
            // The session is given the address of this object for its completions, so the object
            // must stay where it is while the session lives.
            ICMEncodedFrameOutputRecord record{&complete, this, nullptr};
            status = ICMCompressionSessionCreate(nullptr, width, height, type, scale, options,
                                                 nullptr, &record, &session_);
        }
        // Reached whether or not the steps above succeeded, so the options are released on failure
        // too.
        ICMCompressionSessionOptionsRelease(options);
        width_ = width;
        height_ = height;
        return status;
    }
    // Ends the session before giving up the retained frames. Whoever needs a frame for longer must
    // retain it separately.
    ~CollectingSession() {
        ICMCompressionSessionRelease(session_);
        for (ICMEncodedFrameRef f : kept_) {
            ICMEncodedFrameRelease(f);
        }
    }

    // `picture` must hold exactly the lines of the size given to create(), 2 * width * height
    // bytes; its length is not checked. The result is either the pixel buffer's status or the
    // session's.
    OSStatus encode(const Picture& picture, void* refCon) {
        CVPixelBufferRef buffer = nullptr;
        CVReturn made = CVPixelBufferCreateWithBytes(
            nullptr, width_, height_, k2vuyPixelFormat, const_cast<std::uint8_t*>(picture.data()),
            2 * width_, nullptr, nullptr, nullptr, &buffer);
        if (made != kCVReturnSuccess) {
            return made;
        }
        OSStatus status =
            ICMCompressionSessionEncodeFrame(session_, buffer, 0, 0, 0, nullptr, nullptr, refCon);
        CVPixelBufferRelease(buffer);
        return status;
    }

    ICMCompressionSessionRef session() const { return session_; }
    const std::vector<Encoded>& frames() const { return frames_; }
    // The frames as the completion retained them, still alive.
    const std::vector<ICMEncodedFrameRef>& kept() const { return kept_; }

private:
    // Static because the session takes a plain function pointer; `refCon` is the object that
    // create() put into the record.
    static OSStatus complete(void* refCon, ICMCompressionSessionRef session, OSStatus error,
                             ICMEncodedFrameRef frame) {
        auto* self = static_cast<CollectingSession*>(refCon);
        // A wrong session, an error or a missing frame still adds an entry, so the failure is
        // visible in frames(). Nothing is added to `kept_` then, and the two lists match by
        // position only while no completion has failed.
        if (session != self->session_ || error != kNoErr || frame == nullptr) {
            self->frames_.push_back({{}, nullptr});
            return kParamErr;
        }
        const std::uint8_t* data = ICMEncodedFrameGetDataPtr(frame);
        self->frames_.push_back({{data, data + ICMEncodedFrameGetDataSize(frame)},
                                 ICMEncodedFrameGetSourceFrameRefCon(frame)});
        // Keeps the frame alive after the callback returns; the destructor gives this reference
        // back.
        self->kept_.push_back(ICMEncodedFrameRetain(frame));
        return kNoErr;
    }

    ICMCompressionSessionRef session_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::vector<Encoded> frames_;
    std::vector<ICMEncodedFrameRef> kept_;
};

}  // namespace qmh::media::test
