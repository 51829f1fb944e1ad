// Reading the first frame of a still image or a movie into 32-bit ARGB (bytes A, R, G, B per
// pixel). Paths are files: never read as a URL, a device or an image-sequence pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qmh::media {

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

// True when the file opens as an image or a movie with a video stream this build decodes
// (the test behind the open panel's filter); it reads only what the
// stream's size takes.
bool canOpenAsImageOrMovie(const std::string& path);

}  // namespace qmh::media
