/*
 * Takes the first picture out of an image or movie file and scales it on request into packed ARGB.
 * FirstFrame::open does all the reading and decoding, and its demuxer, decoder and packet are
 * released when it returns, so the object holds just the decoded frame. render then works from
 * that frame alone and can be called again for other sizes. canOpenAsImageOrMovie shares the
 * opening step but decodes no frame itself, so a true answer does not promise that open will
 * succeed.
 */
#include "media/FirstFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include "FfmpegPointers.h"

namespace qmh::media {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using ffmpeg::Codec;
using ffmpeg::Frame;
using ffmpeg::Packet;
using ffmpeg::Scaler;
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// Only regular files, through the file protocol, with sequence patterns off: a name such as
// "a%d.png" or "http:x" is the file of that name.
Input openInput(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file passes, while directories, pipes
    // and devices are refused before FFmpeg opens them.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "pattern_type", "none", 0);
    AVFormatContext* context = nullptr;
    const std::string url = "file:" + path;
    const int status = avformat_open_input(&context, url.c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not consume in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&options);
    if (status < 0) {
        return nullptr;
    }
    // Ownership starts only here: a failed avformat_open_input has already freed the context.
    Input input(context);
    if (avformat_find_stream_info(context, nullptr) < 0) {
        return nullptr;
    }
    return input;
}

// Gives the stream's index, or a negative error when there is no video stream or no decoder for
// it.
int videoStream(AVFormatContext* input, const AVCodec** decoder) {
    return av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, decoder, 0);
}

}  // namespace

struct FirstFrame::Decoded {
    Frame frame;
};

FirstFrame::FirstFrame(std::unique_ptr<Decoded> decoded) : decoded_(std::move(decoded)) {}
// Defined here because destroying the unique_ptr needs the complete Decoded type.
FirstFrame::~FirstFrame() = default;

std::unique_ptr<FirstFrame> FirstFrame::open(const std::string& path) {
    Input input = openInput(path);
    if (!input) {
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    const int index = videoStream(input.get(), &codec);
    if (index < 0 || !codec) {
        return nullptr;
    }
    Codec decoder(avcodec_alloc_context3(codec));
    if (!decoder ||
        avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar) < 0) {
        return nullptr;
    }
    // Must be set before avcodec_open2. With one thread there is no frame-threading delay, so the
    // first frame needs fewer packets.
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    if (!packet || !frame) {
        return nullptr;
    }
    bool draining = false;
    // Asks for a frame first and feeds a packet only on EAGAIN. A decoder that holds its only
    // picture back gives it up after the flush at the end of the file. Once draining, anything but
    // a frame ends the loop, so it cannot spin.
    for (;;) {
        const int got = avcodec_receive_frame(decoder.get(), frame.get());
        if (got == 0) {
            break;
        }
        if (got != AVERROR(EAGAIN) || draining) {
            return nullptr;
        }
        const int read = av_read_frame(input.get(), packet.get());
        // A read error counts as the end of the file, so packets already sent can still yield a
        // frame.
        if (read < 0) {
            draining = true;
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                av_packet_unref(packet.get());
                return nullptr;
            }
        }
        av_packet_unref(packet.get());
    }
    if (frame->width <= 0 || frame->height <= 0) {
        return nullptr;
    }
    auto decoded = std::make_unique<Decoded>();
    decoded->frame = std::move(frame);
    return std::unique_ptr<FirstFrame>(new FirstFrame(std::move(decoded)));
}

uint32_t FirstFrame::width() const {
    return uint32_t(decoded_->frame->width);
}
uint32_t FirstFrame::height() const {
    return uint32_t(decoded_->frame->height);
}

bool FirstFrame::render(uint32_t width, uint32_t height, uint8_t* argb, size_t rowBytes) const {
    // The scaler takes int strides: the largest width, 536870911, needs 2147483644 bytes a line,
    // which still fits.
    if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX || !argb ||
        rowBytes < size_t(width) * 4 || rowBytes > size_t(INT32_MAX)) {
        return false;
    }
    const AVFrame* f = decoded_->frame.get();
    // The flags the ffmpeg program's own scaler uses, so a picture at its own size comes out
    // as ffmpeg converts it.
    Scaler scaler(sws_getContext(f->width, f->height, AVPixelFormat(f->format), int(width),
                                 int(height), AV_PIX_FMT_ARGB, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr));
    if (!scaler) {
        return false;
    }
    int* inTable = nullptr;
    int* outTable = nullptr;
    int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler.get(), &inTable, &inFull, &outTable, &outFull, &brightness,
                                 &contrast, &saturation) >= 0) {
        const int space = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : f->colorspace;
        // Only a frame tagged as full range overrides the range the scaler chose from the pixel
        // format.
        const int full = f->color_range == AVCOL_RANGE_JPEG ? 1 : inFull;
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), full, outTable, outFull,
                                 brightness, contrast, saturation);
    }
    uint8_t* planes[4] = {argb, nullptr, nullptr, nullptr};
    int strides[4] = {int(rowBytes), 0, 0, 0};
    // sws_scale returns the number of lines written, so fewer than the full height counts as
    // failure.
    return sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, planes, strides) ==
           int(height);
}

bool canOpenAsImageOrMovie(const std::string& path) {
    Input input = openInput(path);
    const AVCodec* codec = nullptr;
    if (!input) {
        return false;
    }
    const int index = videoStream(input.get(), &codec);
    return index >= 0 && codec && input->streams[index]->codecpar->width > 0 &&
           input->streams[index]->codecpar->height > 0;
}

}  // namespace qmh::media
