/*
 * Decodes one frame of a picture or movie, keeps it, and converts it to ARGB at whatever size a
 * caller asks for. Opening a file and merely checking it take the same path: FFmpeg's set-up,
 * openInput, videoStream, then a BoundedDecoder. open takes a frame from that decoder, while
 * canOpenAsImageOrMovie asks it only for the header and holds that against the picture limit. The
 * first step that fails ends the path with null or false.
 */
#include "media/FirstFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "BoundedDecoder.h"
#include "FfmpegPointers.h"
#include "FfmpegSetUp.h"
#include "Input.h"

namespace qmh::media {

using ffmpeg::Frame;
using ffmpeg::Scaler;

bool withinPictureLimit(int64_t width, int64_t height, uint64_t frameBytes) {
    // The signs are tested first, so the casts to unsigned below never turn a negative side into a
    // huge one.
    return width > 0 && height > 0 && width <= kPictureLimit.side && height <= kPictureLimit.side &&
           uint64_t(width) * uint64_t(height) <= kPictureLimit.pixels &&
           frameBytes <= kPictureLimit.frameBytes;
}

struct FirstFrame::Decoded {
    Frame frame;
};

FirstFrame::FirstFrame(std::unique_ptr<Decoded> decoded) : decoded_(std::move(decoded)) {}
FirstFrame::~FirstFrame() = default;

std::unique_ptr<FirstFrame> FirstFrame::open(const std::string& path) {
    setUpFfmpeg();
    read::Input input = read::openInput(path);
    const AVCodec* codec = nullptr;
    // An input that did not open and one without a video stream both end up as -1 here.
    const int index = input ? read::videoStream(input.get(), &codec) : -1;
    if (index < 0 || !codec) {
        return nullptr;
    }
    auto decoder = read::BoundedDecoder::open(*input->streams[index], *codec);
    Frame frame = decoder ? decoder->firstFrame(*input, index) : nullptr;
    if (!frame) {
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
    // Strides are ints in swscale, so four bytes times the width must fit one: 536870911 pixels
    // give 2147483644. A row may be longer than its pixels but not shorter; 100 pixels need at
    // least 400 bytes.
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
        // Only a frame marked as JPEG range forces full-range input. Any other mark keeps the
        // range the scaler itself reported above.
        const int full = f->color_range == AVCOL_RANGE_JPEG ? 1 : inFull;
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), full, outTable, outFull,
                                 brightness, contrast, saturation);
    }
    uint8_t* planes[4] = {argb, nullptr, nullptr, nullptr};
    int strides[4] = {int(rowBytes), 0, 0, 0};
    // sws_scale returns the number of lines it wrote, so a picture that came out short counts as a
    // failure.
    return sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, planes, strides) ==
           int(height);
}

bool canOpenAsImageOrMovie(const std::string& path) {
    setUpFfmpeg();
    read::Input input = read::openInput(path);
    const AVCodec* codec = nullptr;
    const int index = input ? read::videoStream(input.get(), &codec) : -1;
    if (index < 0 || !codec) {
        return false;
    }
    auto decoder = read::BoundedDecoder::open(*input->streams[index], *codec);
    const auto header = decoder ? decoder->header(*input, index) : std::nullopt;
    return header && withinPictureLimit(header->width, header->height, header->frameBytes);
}

}  // namespace qmh::media
