// The encoder: each worker compresses through a session of its own, or, for the DVCPRO HD
// types, narrows the frame and has the image-conversion library convert it.
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/Printer.h"
#include "diag/Diagnostics.h"
#include "scrivel/Dvcpro.h"
#include "scrivel/HorizontalDownsample.h"
#include "scrivel/Scrivel.h"

namespace QMH {

namespace {

// A session's encoded frame, kept until the writer has written it.
class SessionFrame : public EncodedFrame {
public:
    // Takes a reference of its own, given back by the destructor, so the data outlives the
    // callback that delivered it. Copying is deleted because two copies would release one
    // reference twice.
    explicit SessionFrame(ICMEncodedFrameRef frame) : frame_(ICMEncodedFrameRetain(frame)) {}
    ~SessionFrame() override { ICMEncodedFrameRelease(frame_); }
    SessionFrame(const SessionFrame&) = delete;
    SessionFrame& operator=(const SessionFrame&) = delete;
    const void* data() const override { return ICMEncodedFrameGetDataPtr(frame_); }
    uint64_t size() const override { return ICMEncodedFrameGetDataSize(frame_); }

private:
    ICMEncodedFrameRef frame_;
};

// Releases the options on each way out of the block that makes a session, whether or not the
// session came about.
struct OptionsReleaser {
    ICMCompressionSessionOptionsRef options;
    ~OptionsReleaser() { ICMCompressionSessionOptionsRelease(options); }
};

struct PixelBufferReleaser {
    CVPixelBufferRef buffer;
    ~PixelBufferReleaser() { CVPixelBufferRelease(buffer); }
};

}  // namespace

// A session calls this for a frame it has finished with. refCon is the server named in the
// session's output record, and the frame's own refCon is the packet passed to
// ICMCompressionSessionEncodeFrame, which is how a result finds its packet.
OSStatus Scrivel::StaticEncodedFrameComplete(void* refCon, ICMCompressionSessionRef, OSStatus error,
                                             ICMEncodedFrameRef frame) {
    auto* server = static_cast<Scrivel*>(refCon);
    if (server == nullptr) {
        QMH_DIAG("Invalid refCon %p", refCon);
        return EINVAL;
    }
    // Without a frame there is nothing to ask for the packet, so EncodedFrameComplete gets null
    // and the error alone.
    auto* packet = frame != nullptr
                       ? static_cast<DataPacket*>(ICMEncodedFrameGetSourceFrameRefCon(frame))
                       : nullptr;
    EncodedFrameRef kept;
    if (error == kNoErr && frame != nullptr) {
        kept = std::make_shared<SessionFrame>(frame);
    }
    const long result = server->EncodedFrameComplete(packet, error, std::move(kept));
    if (result != 0) {
        QMH_DIAG("EncodedFrameComplete returned %ld", result);
    }
    return static_cast<OSStatus>(result);
}

// Encodes one frame by one of two routes. With mUsePixwright set, the frame is narrowed and
// converted within this call and the packet is complete on return. Otherwise it goes to the
// calling thread's compression session, and the encoded frame arrives through
// StaticEncodedFrameComplete, possibly after the return. A result of 0 therefore means converted
// on the first route but only submitted on the second.
long Scrivel::IssueEncode(DataPacket* packet) {
    const int width = recording_.videoWidth;
    const int height = recording_.videoHeight;
    const auto type = static_cast<uint32_t>(recording_.videoCodecType);
    // 2vuy takes two bytes for a pixel: 1920 x 1080 gives rows of 3840 bytes and a frame of
    // 4147200.
    const long rowBytes = 2L * width;
    const uint64_t frameBytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height);

    if (mUsePixwright) {
        const DvcproConversion* c = findDvcproConversion(type);
        if (c == nullptr) {
            QMH_DIAG("Unsupported format %s", Util::Printer::Fcc(static_cast<int>(type), 0));
            return EINVAL;
        }
        // Neither the downsampler nor the converter reads past what was handed over.
        if (packet->bytes < frameBytes || packet->frame == nullptr) {
            QMH_DIAG("packet->bytes %llu, rowbytes %ld, mVideoHeight %d",
                     static_cast<unsigned long long>(packet->bytes), rowBytes, height);
            return EINVAL;
        }
        // As large as the source, which is more than the narrowed rows fill: 1080 rows of 1440
        // pixels take 3110400 of the 4147200 bytes.
        auto inter = allocateFrame(frameBytes);
        if (inter == nullptr) {
            QMH_DIAG("Failed to allocate %lu byte intermediate buffer",
                     static_cast<unsigned long>(frameBytes));
            return ENOMEM;
        }
        auto destination = allocateFrame(static_cast<size_t>(c->outputBytes));
        if (destination == nullptr) {
            QMH_DIAG("Failed to allocate %d byte destination buffer", c->outputBytes);
            return ENOMEM;
        }
        const void* source = packet->frame.get();
        // The table row decides the ratio. nameDvcproRoute has already made sure that the width is
        // the one that narrows to outputWidth.
        if (c->fourToThree) {
            Horizontal_Downsample_2vuy_4_to_3_Vector(source, inter.get(), width,
                                                     static_cast<int32_t>(rowBytes), height);
        } else {
            Horizontal_Downsample_2vuy_3_to_2_Vector(source, inter.get(), width,
                                                     static_cast<int32_t>(rowBytes), height);
        }
        // The narrowed rows follow each other without gaps, so their length is two bytes for each
        // output pixel, 2880 for 1440. No lock is taken for the conversion, only for storing its
        // result.
        int converted = mConvertFunc(inter.get(), 2 * c->outputWidth, qmh::pixwright::kSource2vuy,
                                     destination.get(), c->outputBytes, c->destinationFormat,
                                     c->outputWidth, height, 1);
        if (converted != 0) {
            QMH_DIAG("mConvertFunc returned %ld (0x%lx)", static_cast<long>(converted),
                     static_cast<unsigned long>(static_cast<unsigned int>(converted)));
            return converted;
        }
        {
            // Stored under the mutex: the writer reads it there.
            long status = 0;
            Core::Lock lock(this, &status);
            if (status != 0) {
                QMH_DIAG("Lock returned %ld", status);
                return status;
            }
            packet->convertedData = std::move(destination);
            packet->convertedSize = c->outputBytes;
        }
        // Comes after the lock's scope has ended, so the thread woken does not find the mutex
        // still held here.
        long result = WakeOne();
        if (result != 0) {
            QMH_DIAG("WakeOne returned %ld", result);
        }
        return result;
    }

    // Sessions are kept by thread, so no two workers compress through the same one. The map is
    // shared and needs the mutex; the session found in it is used after the lock is gone.
    pthread_t self = pthread_self();
    ICMCompressionSessionRef session = nullptr;
    {
        long status = 0;
        Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            return status;
        }
        auto found = mSessions.find(self);
        if (found != mSessions.end()) {
            session = found->second;
        }
    }
    // The thread's first frame since releaseSessions emptied the map builds a session, from the
    // settings of the current recording.
    if (session == nullptr) {
        ICMCompressionSessionOptionsRef options = nullptr;
        OSStatus status = ICMCompressionSessionOptionsCreate(nullptr, &options);
        if (status != kNoErr) {
            QMH_DIAG("ICMCompressionSessionOptionsCreate returned %ld", static_cast<long>(status));
            return status;
        }
        OptionsReleaser releaser{options};
        CodecQ quality = static_cast<CodecQ>(recording_.videoCodecQuality);
        // The number before the value is its size in bytes: 4 for CodecQ here, 1 for the Boolean
        // below.
        status = ICMCompressionSessionOptionsSetProperty(
            options, kQTPropertyClass_ICMCompressionSessionOptions,
            kICMCompressionSessionOptionsPropertyID_Quality, 4, &quality);
        if (status != kNoErr) {
            QMH_DIAG(
                "ICMCompressionSessionOptionsSetProperty(kICMCompressionSessionOptionsPropertyID_"
                "Quality) returned %ld",
                static_cast<long>(status));
            return status;
        }
        // Allows the encoder to deliver a frame after the encode call has returned, so the packet
        // must stay alive until its completion.
        Boolean async = true;
        status = ICMCompressionSessionOptionsSetProperty(
            options, kQTPropertyClass_ICMCompressionSessionOptions,
            kICMCompressionSessionOptionsPropertyID_AllowAsyncCompletion, 1, &async);
        if (status != kNoErr) {
            QMH_DIAG(
                "ICMCompressionSessionOptionsSetProperty(kICMCompressionSessionOptionsPropertyID_"
                "AllowAsyncCompletion) returned %ld",
                static_cast<long>(status));
            return status;
        }
        ICMEncodedFrameOutputRecord output{StaticEncodedFrameComplete, this, nullptr};
        status = ICMCompressionSessionCreate(nullptr, width, height, static_cast<CodecType>(type),
                                             static_cast<TimeScale>(recording_.videoTimescale),
                                             options, nullptr, &output, &session);
        if (status != kNoErr) {
            QMH_DIAG("ICMCompressionSessionCreate returned %ld", static_cast<long>(status));
            return status;
        }
        long locked = 0;
        Core::Lock lock(this, &locked);
        if (locked != 0) {
            QMH_DIAG("Lock returned %ld", locked);
            // The map does not hold the session yet, so nothing else would release it.
            ICMCompressionSessionRelease(session);
            return locked;
        }
        mSessions[self] = session;
    }
    // The pixel buffer made next carries no length for the encoder to check: it describes height
    // rows of rowBytes each, and a shorter packet would be read past its end.
    if (packet->bytes < frameBytes || packet->frame == nullptr) {
        QMH_DIAG("packet->bytes %llu, rowbytes %ld, mVideoHeight %d",
                 static_cast<unsigned long long>(packet->bytes), rowBytes, height);
        return EINVAL;
    }
    CVPixelBufferRef pixels = nullptr;
    // Wraps the packet's memory without copying it. There is no release callback, so the bytes
    // stay the packet's and must outlast the encoding.
    CVReturn made = CVPixelBufferCreateWithBytes(
        nullptr, static_cast<size_t>(width), static_cast<size_t>(height), k2vuyPixelFormat,
        packet->frame.get(), static_cast<size_t>(rowBytes), nullptr, nullptr, nullptr, &pixels);
    if (made != kCVReturnSuccess) {
        QMH_DIAG("CVPixelBufferCreateWithBytes returned %ld", static_cast<long>(made));
        return made;
    }
    PixelBufferReleaser pixelReleaser{pixels};
    // The zeros are time stamp, duration and the flags that would mark them as valid: no times are
    // given here, and referenceVideoSamples sets each frame's duration when the movie is finished.
    OSStatus status =
        ICMCompressionSessionEncodeFrame(session, pixels, 0, 0, 0, nullptr, nullptr, packet);
    if (status != kNoErr) {
        QMH_DIAG("ICMCompressionSessionEncodeFrame returned %ld", static_cast<long>(status));
        return status;
    }
    return 0;
}

}  // namespace QMH
