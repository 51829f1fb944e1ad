// Reading the first frame of a still image or a movie into 32-bit ARGB (bytes A, R, G, B per
// pixel). Paths are regular files: never read as a URL, a device or an image-sequence pattern,
// and only in the container formats of pictures and movies. A picture larger than
// kPictureLimit is refused from its header, before any of it is decoded; the decoder runs on
// the calling thread and holds at most the limit's bytes of frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qmh::media {

struct PictureLimit {
    uint32_t side;        // pixels, across and down
    uint64_t pixels;      // in all
    uint64_t frameBytes;  // of the decoded frames the decoder holds at one time
};
// Far beyond what the cards show (every picture is fitted into an output standard), and small
// enough that reading one ends in bounded time and memory.
inline constexpr PictureLimit kPictureLimit{8192, 8192ull * 8192, 128ull << 20};

// Whether a picture of that size, whose decoded frame takes `frameBytes` (0 when not known
// yet), is within kPictureLimit.
bool withinPictureLimit(int64_t width, int64_t height, uint64_t frameBytes = 0);

class FirstFrame {
public:
    // The decoded first frame of the file's video stream; null when the file can't be opened
    // as an image or a movie or no frame decodes.
    static std::unique_ptr<FirstFrame> open(const std::string& path);
    ~FirstFrame();
    FirstFrame(const FirstFrame&) = delete;
    FirstFrame& operator=(const FirstFrame&) = delete;

    // The picture's own size in pixels.
    uint32_t width() const;
    uint32_t height() const;

    // Draws the picture scaled into width x height pixels at `argb`, lines `rowBytes` apart.
    // False for an empty size, short rows or a failed conversion.
    bool render(uint32_t width, uint32_t height, uint8_t* argb, size_t rowBytes) const;

private:
    struct Decoded;
    explicit FirstFrame(std::unique_ptr<Decoded> decoded);
    std::unique_ptr<Decoded> decoded_;
};

// True when the file opens as an image or a movie with a video stream this build decodes and
// a picture within kPictureLimit (the test behind the open panel's filter). It reads headers
// only: a still's size and pixel format come from its decoder, which is stopped when it asks
// for the frame's memory, before it decodes any of the picture.
bool canOpenAsImageOrMovie(const std::string& path);

// Where FFmpeg's own log lines go: each whole line, without its line end, is handed to `sink`
// as a debug line of the program's diagnostics; with no sink they are dropped. Never the
// console. Set before the first read; the sink is called on the reading thread.
using LogSink = void (*)(const char* line);
void setFfmpegLogSink(LogSink sink);

}  // namespace qmh::media
