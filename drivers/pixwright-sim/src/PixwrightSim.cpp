// The stand-in for Pixwright: '2vuy' frames into DVCPRO HD frames with libavcodec's DV
// encoder. Encoders are pooled per format so that calls of several threads run at once.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "pixwright/Pixwright.h"

namespace {

using namespace qmh::pixwright;

struct Profile {
    std::uint32_t format;
    int width;
    int height;
    AVRational rate;
    int bytes;
};

constexpr Profile kProfiles[] = {
    {kDvcproHd1080i50, 1440, 1080, {25, 1}, 576000},
    {kDvcproHd1080i60, 1280, 1080, {30000, 1001}, 480000},
    {kDvcproHd720p60, 960, 720, {60000, 1001}, 240000},
    {kDvcproHd720p50, 960, 720, {50, 1}, 288000},
};
constexpr int kProfileCount = int(std::size(kProfiles));

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

struct Encoder {
    std::unique_ptr<AVCodecContext, CodecContextFree> codec;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<AVPacket, PacketFree> packet;
};

std::unique_ptr<Encoder> openEncoder(const Profile& p) {
    const AVCodec* dv = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (dv == nullptr) {
        return nullptr;
    }
    auto e = std::make_unique<Encoder>();
    e->codec.reset(avcodec_alloc_context3(dv));
    e->frame.reset(av_frame_alloc());
    e->packet.reset(av_packet_alloc());
    if (!e->codec || !e->frame || !e->packet) {
        return nullptr;
    }
    AVCodecContext& c = *e->codec;
    c.width = p.width;
    c.height = p.height;
    c.pix_fmt = AV_PIX_FMT_YUV422P;
    c.time_base = av_inv_q(p.rate);
    c.framerate = p.rate;
    c.thread_count = 1;
    if (avcodec_open2(&c, dv, nullptr) < 0) {
        return nullptr;
    }
    AVFrame& f = *e->frame;
    f.format = AV_PIX_FMT_YUV422P;
    f.width = p.width;
    f.height = p.height;
    if (av_frame_get_buffer(&f, 0) < 0) {
        return nullptr;
    }
    return e;
}

// Idle encoders of one format; a call takes one (or opens one) and gives it back.
class Pool {
public:
    std::unique_ptr<Encoder> take(const Profile& p) {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto e = std::move(idle_.back());
                idle_.pop_back();
                return e;
            }
        }
        return openEncoder(p);
    }
    void give(std::unique_ptr<Encoder> e) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(e));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Encoder>> idle_;
};

Pool gPools[kProfileCount];
std::atomic<bool> gInitialized{false};

// Splits the '2vuy' rows into the encoder's planes.
void deinterleave(const std::uint8_t* source, int rowBytes, AVFrame& f) {
    for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* s = source + std::ptrdiff_t(y) * rowBytes;
        std::uint8_t* luma = f.data[0] + std::ptrdiff_t(y) * f.linesize[0];
        std::uint8_t* cb = f.data[1] + std::ptrdiff_t(y) * f.linesize[1];
        std::uint8_t* cr = f.data[2] + std::ptrdiff_t(y) * f.linesize[2];
        for (int x = 0; x < f.width / 2; ++x) {
            cb[x] = s[4 * x];
            luma[2 * x] = s[4 * x + 1];
            cr[x] = s[4 * x + 2];
            luma[2 * x + 1] = s[4 * x + 3];
        }
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int PW_Initialize() {
    av_log_set_level(AV_LOG_QUIET);
    if (avcodec_find_encoder(AV_CODEC_ID_DVVIDEO) == nullptr) {
        return ENOSYS;
    }
    gInitialized.store(true, std::memory_order_release);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int PW_Convert(
    const void* source, int sourceRowBytes, int sourceFormat, void* destination,
    int destinationSize, std::uint32_t destinationFormat, int width, int height, int one) {
    if (!gInitialized.load(std::memory_order_acquire)) {
        return EPERM;
    }
    int index = 0;
    while (index < kProfileCount && kProfiles[index].format != destinationFormat) {
        ++index;
    }
    if (index == kProfileCount) {
        return EINVAL;
    }
    const Profile& p = kProfiles[index];
    if (source == nullptr || destination == nullptr || sourceFormat != kSource2vuy || one != 1 ||
        width != p.width || height != p.height || destinationSize != p.bytes ||
        sourceRowBytes < 2 * width) {
        return EINVAL;
    }
    std::unique_ptr<Encoder> e = gPools[index].take(p);
    if (!e) {
        return ENOMEM;
    }
    int result = 0;
    AVFrame& f = *e->frame;
    if (av_frame_make_writable(&f) < 0) {
        result = ENOMEM;
    } else {
        deinterleave(static_cast<const std::uint8_t*>(source), sourceRowBytes, f);
        AVPacket& packet = *e->packet;
        // The encoder numbers 720p frames in pairs by its own count. A call has no place in a
        // sequence and any pooled encoder may take it, so every frame is encoded as the first
        // of its pair: the same picture always gives the same bytes.
        e->codec->frame_number = 0;
        if (avcodec_send_frame(e->codec.get(), &f) < 0 ||
            avcodec_receive_packet(e->codec.get(), &packet) < 0) {
            // The encoder's state is unknown: it is not pooled again.
            return EIO;
        }
        if (packet.size == p.bytes) {
            std::memcpy(destination, packet.data, std::size_t(p.bytes));
        } else {
            result = EIO;
        }
        av_packet_unref(&packet);
    }
    gPools[index].give(std::move(e));
    return result;
}
