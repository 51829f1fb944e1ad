/*
 * Maps codec types to libavcodec encoders and turns a quality setting into concrete encoder
 * settings. A constant table drives it all: session creation finds an entry by type and asks for
 * its settings, and a one-time setup registers a compressor component for each entry whose encoder
 * is present. Lookup does not depend on that registration.
 */
#include "Encoders.h"

#include <iterator>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace qmh::media::encode {
namespace {

// Exact fractions, because 29.97 as a decimal would drift from the NTSC rate.
constexpr AVRational kNtsc{30000, 1001};
constexpr AVRational kPal{25, 1};

// Rows follow the field order of EncoderEntry: type, name, encoder, format, profile, rule, width,
// height, rate. Types must be unique, as a lookup stops at the first match.
constexpr EncoderEntry kEntries[] = {
    {Fcc("apco"),
     "Apple ProRes 422 Proxy",
     "prores_aw",
     AV_PIX_FMT_YUV422P10,
     "0",
     QualityRule::kNone,
     0,
     0,
     {0, 0}},
    {Fcc("apcs"),
     "Apple ProRes 422 LT",
     "prores_aw",
     AV_PIX_FMT_YUV422P10,
     "1",
     QualityRule::kNone,
     0,
     0,
     {0, 0}},
    {Fcc("apcn"),
     "Apple ProRes 422",
     "prores_aw",
     AV_PIX_FMT_YUV422P10,
     "2",
     QualityRule::kNone,
     0,
     0,
     {0, 0}},
    {Fcc("apch"),
     "Apple ProRes 422 HQ",
     "prores_aw",
     AV_PIX_FMT_YUV422P10,
     "3",
     QualityRule::kNone,
     0,
     0,
     {0, 0}},
    {Fcc("AVdn"),
     "Avid DNxHR",
     "dnxhd",
     AV_PIX_FMT_YUV422P,
     nullptr,
     QualityRule::kDnxhrTier,
     0,
     0,
     {0, 0}},
    {Fcc("jpeg"),
     "Photo - JPEG",
     "mjpeg",
     AV_PIX_FMT_YUVJ422P,
     nullptr,
     QualityRule::kJpegScale,
     0,
     0,
     {0, 0}},
    {Fcc("dvc "), "DV - NTSC", "dvvideo", AV_PIX_FMT_YUV411P, nullptr, QualityRule::kNone, 720, 480,
     kNtsc},
    {Fcc("dvcp"), "DV - PAL", "dvvideo", AV_PIX_FMT_YUV420P, nullptr, QualityRule::kNone, 720, 576,
     kPal},
    {Fcc("dv5n"), "DVCPRO50 - NTSC", "dvvideo", AV_PIX_FMT_YUV422P, nullptr, QualityRule::kNone,
     720, 480, kNtsc},
    {Fcc("dv5p"), "DVCPRO50 - PAL", "dvvideo", AV_PIX_FMT_YUV422P, nullptr, QualityRule::kNone, 720,
     576, kPal},
};

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed.
const EncoderEntry* findEncoderEntry(CodecType type) {
    for (const EncoderEntry& e : kEntries) {
        if (e.type == type) {
            return &e;
        }
    }
    return nullptr;
}

// Starts from the entry's own format and profile and lets the rule override them. For DNxHR the
// bounds are exclusive: 0x1FF gives LB, 0x200 gives SQ, and 0x3FF gives HQX, which also switches
// to 10-bit.
EncoderSettings settingsFor(const EncoderEntry& entry, CodecQ quality) {
    EncoderSettings s{entry.format, entry.profile, 0};
    switch (entry.rule) {
        case QualityRule::kNone:
            break;
        case QualityRule::kDnxhrTier:
            if (quality < 0x200) {
                s.profile = "dnxhr_lb";
            } else if (quality < 0x300) {
                s.profile = "dnxhr_sq";
            } else if (quality < 0x3FF) {
                s.profile = "dnxhr_hq";
            } else {
                s.profile = "dnxhr_hqx";
                s.format = AV_PIX_FMT_YUV422P10;
            }
            break;
        case QualityRule::kJpegScale:
            // A lower scale means better quality. Quality 0 gives 31, 512 gives 31 - 15 = 16, and
            // 1023 gives 31 - 29 = 2, since the division rounds down.
            s.qscale = quality >= 1024 ? 1 : 31 - static_cast<int>(quality * 30 / 1024);
            break;
    }
    return s;
}

}  // namespace qmh::media::encode

namespace qmh::media {

void installEncoders() {
    static std::once_flag once;
    // Sessions may be created on several threads. The first caller does the work and the others
    // wait until it is finished. The log level set inside applies to the whole process.
    std::call_once(once, [] {
        // stderr carries the server's own diagnostic lines only.
        av_log_set_level(AV_LOG_QUIET);
        for (const encode::EncoderEntry& e : encode::kEntries) {
            if (avcodec_find_encoder_by_name(e.encoder) != nullptr) {
                registerComponent(
                    {kCompressorComponentType, e.type, kQMHComponentManufacturer, 0, 0}, e.name);
            }
        }
    });
}

}  // namespace qmh::media
