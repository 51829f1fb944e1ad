/*
 * Decodes the first picture of a stream, or learns just its dimensions, within fixed limits on
 * size, frame memory and packets read. open() installs boundedBuffer as the decoder's allocator,
 * so requests for frame memory can be refused, counted or used as a signal to stop. firstFrame()
 * and header() both rely on decode(), which feeds packets until something comes out. Both take
 * packets from the input, so its read position has moved afterwards.
 */
#include "BoundedDecoder.h"

#include <cstdint>
#include <new>
#include <string>

#include "media/FirstFrame.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace qmh::media::read {

namespace {

// Packets read before a first frame, or a picture's header, is given up: enough for the
// frames a movie's decoder holds back before its first one.
constexpr int kMaxPackets = 256;

// One frame buffer made by FFmpeg's own allocator, counted while the frame holds it.
struct Held {
    // The reference that FFmpeg's allocator made; the counted wrapper shares its data and keeps it
    // alive.
    AVBufferRef* inner;
    // Shared ownership, since a frame can be freed after its decoder has gone and still has to
    // report its bytes.
    std::shared_ptr<BoundedDecoder::Budget> budget;
    uint64_t bytes;
};

// FFmpeg calls this when the last reference to a wrapper goes. The count is lowered before the
// delete, because the Held may be the last owner of the budget.
void release(void* opaque, uint8_t*) {
    auto* held = static_cast<Held*>(opaque);
    held->budget->held -= held->bytes;
    av_buffer_unref(&held->inner);
    delete held;
}

// Reads at most four bytes, most significant first: 0x01 0x02 gives 258.
uint32_t bigEndian(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

// Called by libavcodec whenever the decoder wants memory for a picture. It either stops the
// decoder after noting the size, or allocates as usual and swaps each buffer for a wrapper that
// counts its bytes. A negative return makes the decoder fail.
int boundedBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
    auto& budget = *static_cast<std::shared_ptr<BoundedDecoder::Budget>*>(codec->opaque);
    if (budget->headerOnly) {
        budget->seen = PictureHeader{frame->width, frame->height,
                                     frameBytes(frame->width, frame->height, frame->format)};
        // The error is deliberate: it ends decoding before any memory is allocated, and header()
        // then reads the result from the budget.
        return AVERROR_EXIT;
    }
    if (!withinPictureLimit(frame->width, frame->height,
                            frameBytes(frame->width, frame->height, frame->format))) {
        return AVERROR(ERANGE);
    }
    const int made = avcodec_default_get_buffer2(codec, frame, flags);
    if (made < 0) {
        return made;
    }
    for (AVBufferRef*& buffer : frame->buf) {
        if (buffer == nullptr) {
            continue;
        }
        const uint64_t bytes = buffer->size;
        // The sum covers all frames still alive, including reference pictures inside the decoder,
        // not just this one.
        if (budget->held + bytes > kPictureLimit.frameBytes) {
            // Unreferencing frees wrapped and unwrapped buffers alike, and the wrapped ones give
            // their bytes back through release().
            av_frame_unref(frame);
            return AVERROR(ENOMEM);
        }
        auto* held = new (std::nothrow) Held{buffer, budget, bytes};
        AVBufferRef* counted =
            held ? av_buffer_create(buffer->data, buffer->size, release, held, 0) : nullptr;
        if (counted == nullptr) {
            // Only the Held is deleted, since the frame still owns the inner buffer at this point
            // and frees it on the next line.
            delete held;
            av_frame_unref(frame);
            return AVERROR(ENOMEM);
        }
        budget->held += bytes;
        // This writes into the frame's own slot. The plane pointers remain right because the
        // wrapper uses the same memory.
        buffer = counted;
    }
    return 0;
}

}  // namespace

// The size is computed without row padding: 720 x 480 in 8-bit 4:2:2 is 691,200 bytes. A picture
// FFmpeg cannot size returns the largest value, so it reads as huge and not as unknown.
uint64_t frameBytes(int width, int height, int format) {
    if (format < 0 || width <= 0 || height <= 0) {
        return 0;
    }
    const int bytes = av_image_get_buffer_size(AVPixelFormat(format), width, height, 1);
    return bytes > 0 ? uint64_t(bytes) : UINT64_MAX;
}

BoundedDecoder::BoundedDecoder(ffmpeg::Codec codec, std::shared_ptr<Budget> budget)
    : codec_(std::move(codec)), budget_(std::move(budget)) {}

// Members are destroyed in reverse order, which would drop budget_ before codec_ while the codec's
// opaque pointer still refers to it. Hence the explicit reset.
BoundedDecoder::~BoundedDecoder() {
    // The frames the decoder still holds go back through the budget while it is there.
    codec_.reset();
}

std::unique_ptr<BoundedDecoder> BoundedDecoder::open(const AVStream& stream, const AVCodec& codec) {
    const AVCodecParameters& parameters = *stream.codecpar;
    // What the header says is checked before a decoder exists.
    if ((parameters.width > 0 || parameters.height > 0) &&
        !withinPictureLimit(parameters.width, parameters.height,
                            frameBytes(parameters.width, parameters.height, parameters.format))) {
        return nullptr;
    }
    ffmpeg::Codec context(avcodec_alloc_context3(&codec));
    if (!context || avcodec_parameters_to_context(context.get(), &parameters) < 0) {
        return nullptr;
    }
    auto budget = std::make_shared<Budget>();
    std::unique_ptr<BoundedDecoder> decoder(new BoundedDecoder(std::move(context), budget));
    AVCodecContext* c = decoder->codec_.get();
    // Points at the member, not at the local copy, so the decoder object must stay at one address;
    // it lives on the heap and cannot be copied. This and the allocator have to be set before the
    // codec is opened.
    c->opaque = &decoder->budget_;
    c->get_buffer2 = boundedBuffer;
    // With one thread the allocator runs on the caller's thread, so headerOnly and seen need no
    // locking.
    c->thread_count = 1;
    c->max_pixels = int64_t(kPictureLimit.pixels);
    if (avcodec_open2(c, &codec, nullptr) < 0) {
        return nullptr;
    }
    return decoder;
}

// Asks for a frame before each packet, and reads on only when the decoder says it needs more
// input. Packets of other streams are skipped but still count towards the limit.
int BoundedDecoder::decode(AVFormatContext& input, int stream, AVFrame* frame) {
    ffmpeg::Packet packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    bool draining = false;
    int packets = 0;
    for (;;) {
        const int got = avcodec_receive_frame(codec_.get(), frame);
        if (got == 0 || got != AVERROR(EAGAIN) || draining) {
            return got;
        }
        const int read = av_read_frame(&input, packet.get());
        // The end of input, a read error and the 257th packet are treated alike: a null packet
        // tells the decoder to give out what it holds. Once draining, whatever it answers is
        // final, so the loop ends.
        if (read < 0 || ++packets > kMaxPackets) {
            draining = true;
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        if (packet->stream_index == stream) {
            const int sent = avcodec_send_packet(codec_.get(), packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                av_packet_unref(packet.get());
                return sent;
            }
        }
        av_packet_unref(packet.get());
    }
}

ffmpeg::Frame BoundedDecoder::firstFrame(AVFormatContext& input, int stream) {
    ffmpeg::Frame frame(av_frame_alloc());
    // Checked again because a decoder can supply its own frame memory and never pass through
    // boundedBuffer.
    if (!frame || decode(input, stream, frame.get()) != 0 ||
        !withinPictureLimit(frame->width, frame->height,
                            frameBytes(frame->width, frame->height, frame->format))) {
        return nullptr;
    }
    return frame;
}

// Tries the cheapest source first: a Photoshop file's own header, then complete stream parameters,
// and only then a decoder run that stops at the first memory request.
std::optional<PictureHeader> BoundedDecoder::header(AVFormatContext& input, int stream) {
    const AVCodecParameters& parameters = *input.streams[stream]->codecpar;
    if (parameters.codec_id == AV_CODEC_ID_PSD) {
        return psdHeader(input, stream);
    }
    if (parameters.width > 0 && parameters.height > 0 && parameters.format >= 0) {
        return PictureHeader{parameters.width, parameters.height,
                             frameBytes(parameters.width, parameters.height, parameters.format)};
    }
    // The flag is not cleared again, so after this path the decoder refuses every later request
    // for frame memory.
    budget_->headerOnly = true;
    ffmpeg::Frame frame(av_frame_alloc());
    // A decoder that makes its frame without asking (raw pictures) has it at once.
    if (frame && decode(input, stream, frame.get()) == 0) {
        budget_->seen = PictureHeader{frame->width, frame->height,
                                      frameBytes(frame->width, frame->height, frame->format)};
    }
    // Filled by boundedBuffer even though decode() reported an error; empty if the decoder failed
    // before it asked for memory.
    return budget_->seen;
}

std::optional<PictureHeader> BoundedDecoder::psdHeader(AVFormatContext& input, int stream) {
    ffmpeg::Packet packet(av_packet_alloc());
    for (int packets = 0; packet && packets < kMaxPackets; ++packets) {
        if (av_read_frame(&input, packet.get()) < 0) {
            return std::nullopt;
        }
        if (packet->stream_index != stream) {
            av_packet_unref(packet.get());
            continue;
        }
        // "8BPS", version, 6 reserved bytes, channels, height, width, bits a channel.
        const uint8_t* p = packet->data;
        // The size test comes first, as the fields read below end at byte 24.
        if (packet->size < 24 || bigEndian(p, 4) != 0x38425053) {
            return std::nullopt;
        }
        const uint64_t channels = bigEndian(p + 12, 2);
        // Clearing the top bit keeps the value from turning negative as an int.
        const int height = int(bigEndian(p + 14, 4) & 0x7FFFFFFF);
        const int width = int(bigEndian(p + 18, 4) & 0x7FFFFFFF);
        const uint64_t depth = bigEndian(p + 22, 2);
        // The decoder keeps the expanded channels beside the frame.
        const uint64_t expanded = uint64_t(width) * uint64_t(height) * channels * (depth / 8);
        // Counted twice, once for the expanded channels and once for the frame: 1000 x 500 with 3
        // channels of 8 bits is 1,500,000 bytes, reported as 3,000,000.
        return PictureHeader{width, height, 2 * expanded};
    }
    return std::nullopt;
}

}  // namespace qmh::media::read
