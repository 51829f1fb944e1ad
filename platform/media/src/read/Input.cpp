#include "Input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmh::media::read {

namespace {

// The container formats of stills and movies; anything else the file may look like (text
// drawn as a picture, playlists, concatenation scripts that name other files) is refused.
constexpr const char* kFormats =
    "image2,apng,gif,bmp_pipe,cri_pipe,dds_pipe,dpx_pipe,exr_pipe,gem_pipe,gif_pipe,j2k_pipe,"
    "jpeg_pipe,jpegls_pipe,jpegxl_pipe,pam_pipe,pbm_pipe,pcx_pipe,pfm_pipe,pgm_pipe,pgmyuv_pipe,"
    "pgx_pipe,phm_pipe,photocd_pipe,pictor_pipe,png_pipe,ppm_pipe,psd_pipe,qdraw_pipe,qoi_pipe,"
    "sgi_pipe,sunrast_pipe,svg_pipe,tiff_pipe,vbn_pipe,webp_pipe,xbm_pipe,xpm_pipe,xwd_pipe,"
    "mov,matroska,avi,mpeg,mpegts,mpegvideo,mxf,flv,asf,ogg,dv,nut,m4v,h264,hevc,mjpeg,obu,ivf,"
    "yuv4mpegpipe";

// Packets read for a stream that the header does not name.
constexpr int kMaxHeaderPackets = 64;

// Bytes looked at to recognise the format.
constexpr const char* kProbeBytes = "1048576";

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

private:
    int fd_;
};

}  // namespace

Input openInput(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    // Opened here without waiting, and read through the descriptor once it is known to be a
    // regular file: a FIFO or device put in the file's place never blocks the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    const Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    av_dict_set(&options, "pattern_type", "none", 0);
    av_dict_set(&options, "probesize", kProbeBytes, 0);
    AVFormatContext* context = nullptr;
    const std::string url = "file:/proc/self/fd/" + std::to_string(fd);
    const int status = avformat_open_input(&context, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0) {
        return nullptr;
    }
    Input input(context);
    // No stream information is looked for beyond the header: that would decode frames with
    // decoders of FFmpeg's own settings. A stream's size and pixel format come from the header
    // or, where it does not say, from the reader's own bounded decoder. Containers that name
    // their streams only as their packets come (MPEG program streams) are read until a video
    // stream shows, then from their start again.
    if ((context->ctx_flags & AVFMTCTX_NOHEADER) && videoStream(context, nullptr) < 0) {
        AVPacket* packet = av_packet_alloc();
        for (int i = 0; packet && i < kMaxHeaderPackets && videoStream(context, nullptr) < 0; ++i) {
            if (av_read_frame(context, packet) < 0) {
                break;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE);
    }
    return input;
}

int videoStream(AVFormatContext* input, const AVCodec** decoder) {
    return av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, decoder, 0);
}

}  // namespace qmh::media::read
