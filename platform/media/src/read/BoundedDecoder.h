// A decoder held to the picture limit: it runs on the calling thread, refuses a picture over
// the limit as soon as it learns the picture's size, and holds at most the limit's bytes of
// frames at once. It can also stop at the moment a picture's memory is asked for, so that a
// picture's size and pixel format are known without decoding any of it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <memory>
#include <optional>

#include "FfmpegPointers.h"

namespace qmh::media::read {

struct PictureHeader {
    int width;
    int height;
    uint64_t frameBytes;  // 0 when not known
};

// The bytes of a decoded frame of that size and FFmpeg pixel format; 0 for no known format.
uint64_t frameBytes(int width, int height, int format);

class BoundedDecoder {
public:
    // A decoder for the stream; null when none opens.
    static std::unique_ptr<BoundedDecoder> open(const AVStream& stream, const AVCodec& codec);
    ~BoundedDecoder();
    BoundedDecoder(const BoundedDecoder&) = delete;
    BoundedDecoder& operator=(const BoundedDecoder&) = delete;

    // The first frame of the stream read from `input`; null when none decodes within the
    // limits or the packets it may read.
    ffmpeg::Frame firstFrame(AVFormatContext& input, int stream);
    // The first picture's size and pixel format, taken from the decoder as it asks for the
    // picture's memory; nothing when it does not get that far.
    std::optional<PictureHeader> header(AVFormatContext& input, int stream);

    // What the decoder holds for frames; shared with the frames it made, which may outlive it.
    struct Budget {
        std::atomic<uint64_t> held{0};
        bool headerOnly = false;
        std::optional<PictureHeader> seen;
    };

private:
    BoundedDecoder(ffmpeg::Codec codec, std::shared_ptr<Budget> budget);
    // Feeds packets until a frame comes out (0), the decoder fails or the input ends.
    int decode(AVFormatContext& input, int stream, AVFrame* frame);
    // A Photoshop file's size from its file header: its decoder expands the whole picture
    // before it asks for the frame's memory.
    static std::optional<PictureHeader> psdHeader(AVFormatContext& input, int stream);

    ffmpeg::Codec codec_;
    std::shared_ptr<Budget> budget_;
};

}  // namespace qmh::media::read
