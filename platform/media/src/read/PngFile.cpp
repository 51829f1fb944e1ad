/*
 * Converts one picture in the caller's memory to RGB24 and saves it as a PNG. The pixel format
 * picks the way in: packed formats the scaler knows are wrapped in a frame without a copy, while
 * v210 and r210 are first unpacked by an FFmpeg decoder. Both ways meet at a scaler that keeps the
 * size and changes only the format. The result is then compressed in memory and reaches its final
 * name through a temporary file.
 */
#include "media/PngFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "FfmpegPointers.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace qmh::media {

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
    // The first character lands in the highest byte, so "BGRA" becomes 0x42475241. Going through
    // uint8_t keeps a negative char from spreading its sign over the other bytes.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

using ffmpeg::Codec;
using ffmpeg::Frame;
using ffmpeg::Packet;
using ffmpeg::Scaler;

// How a format reaches the scaler: as packed pixels it knows, or through a decoder.
struct FormatRoute {
    uint32_t pixelFormat;
    AVPixelFormat packed;  // AV_PIX_FMT_NONE: decoded
    AVCodecID decoder;
};
constexpr FormatRoute kRoutes[] = {
    {32, AV_PIX_FMT_ARGB, AV_CODEC_ID_NONE},
    {fourcc("BGRA"), AV_PIX_FMT_BGRA, AV_CODEC_ID_NONE},
    {fourcc("2vuy"), AV_PIX_FMT_UYVY422, AV_CODEC_ID_NONE},
    {fourcc("v210"), AV_PIX_FMT_NONE, AV_CODEC_ID_V210},
    {fourcc("r210"), AV_PIX_FMT_NONE, AV_CODEC_ID_R210},
};

const FormatRoute* routeOf(uint32_t pixelFormat) {
    for (const FormatRoute& r : kRoutes) {
        if (r.pixelFormat == pixelFormat) {
            return &r;
        }
    }
    return nullptr;
}

// The decoders read lines at their own packing; the picture is copied into it.
Frame decodeRaw(AVCodecID id, uint32_t width, uint32_t height, const uint8_t* bytes,
                size_t rowBytes) {
    const AVCodec* codec = avcodec_find_decoder(id);
    Codec decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder) {
        return nullptr;
    }
    decoder->width = int(width);
    decoder->height = int(height);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    // Lines as both formats lay them out: v210 in groups of 48 pixels, r210 of 64.
    const size_t line =
        id == AV_CODEC_ID_V210 ? (size_t(width) + 47) / 48 * 128 : (size_t(width) + 63) / 64 * 256;
    // At 1280 pixels v210 takes 27 groups, 3456 bytes, and r210 takes 20 groups, 5120 bytes. The
    // copy below reads that much from each row, so a shorter row is refused.
    if (rowBytes < line) {
        return nullptr;
    }
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    // The cast to int holds because line is at most rowBytes, and writePng has already bounded
    // rowBytes times height by INT32_MAX.
    if (!packet || !frame || av_new_packet(packet.get(), int(line * height)) < 0) {
        return nullptr;
    }
    for (uint32_t y = 0; y < height; ++y) {
        std::copy_n(bytes + y * rowBytes, line, packet->data + y * line);
    }
    if (avcodec_send_packet(decoder.get(), packet.get()) < 0 ||
        avcodec_receive_frame(decoder.get(), frame.get()) < 0) {
        return nullptr;
    }
    return frame;
}

bool encodeAndSave(const std::string& path, const AVFrame* rgb) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    Codec encoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!encoder) {
        return false;
    }
    encoder->width = rgb->width;
    encoder->height = rgb->height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    // FFmpeg refuses to open a video encoder without a time base, even for a single picture.
    encoder->time_base = AVRational{1, 25};
    Packet packet(av_packet_alloc());
    if (!packet || avcodec_open2(encoder.get(), codec, nullptr) < 0 ||
        avcodec_send_frame(encoder.get(), rgb) < 0 ||
        avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        return false;
    }
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool written =
        std::fwrite(packet->data, 1, size_t(packet->size), file) == size_t(packet->size);
    // fclose is tested first so that the file is closed even after a short write, and because
    // buffered bytes may fail only then. The rename comes last: until it succeeds, whatever was at
    // the path stays as it was, and a failure removes the temporary file.
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool pngWritableFormat(uint32_t pixelFormat) {
    return routeOf(pixelFormat) != nullptr;
}

bool writePng(const std::string& path, uint32_t pixelFormat, uint32_t width, uint32_t height,
              const uint8_t* bytes, size_t rowBytes) {
    const FormatRoute* route = routeOf(pixelFormat);
    // The zero test on height must come before the division. For 1080 lines the longest row
    // accepted is 1988410 bytes, which keeps the whole picture's byte count within an int.
    if (!route || !bytes || width == 0 || height == 0 || width > 16384 || height > 16384 ||
        rowBytes > size_t(INT32_MAX) / height) {
        return false;
    }
    Frame source(av_frame_alloc());
    if (!source) {
        return false;
    }
    if (route->packed != AV_PIX_FMT_NONE) {
        const int bytesPerPixel = route->packed == AV_PIX_FMT_UYVY422 ? 2 : 4;
        if (rowBytes < size_t(width) * size_t(bytesPerPixel)) {
            return false;
        }
        source->format = route->packed;
        source->width = int(width);
        source->height = int(height);
        // The frame only borrows the caller's bytes: it holds no buffer reference, so freeing it
        // leaves them alone. The const is cast away because AVFrame has no const planes; the
        // scaler only reads them.
        source->data[0] = const_cast<uint8_t*>(bytes);
        source->linesize[0] = int(rowBytes);
    } else {
        source = decodeRaw(route->decoder, width, height, bytes, rowBytes);
        if (!source) {
            return false;
        }
    }
    Frame rgb(av_frame_alloc());
    if (!rgb) {
        return false;
    }
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = int(width);
    rgb->height = int(height);
    // Format and size must be set before this call, which works out the planes and line sizes from
    // them.
    if (av_frame_get_buffer(rgb.get(), 0) < 0) {
        return false;
    }
    Scaler scaler(sws_getContext(int(width), int(height), AVPixelFormat(source->format), int(width),
                                 int(height), AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr));
    if (!scaler || sws_scale(scaler.get(), source->data, source->linesize, 0, int(height),
                             rgb->data, rgb->linesize) != int(height)) {
        return false;
    }
    return encodeAndSave(path, rgb.get());
}

}  // namespace qmh::media
