#pragma once
// The codec types the compression sessions take and how each one sets up its libavcodec
// encoder.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/ImageCompression.h"

namespace qmh::media::encode {

// How the session's quality setting reaches the encoder.
enum class QualityRule {
    kNone,       // the type fixes everything
    kDnxhrTier,  // below 0x200 LB, below 0x300 SQ, below 0x3FF HQ, else 10-bit HQX
    kJpegScale,  // qscale 31 - quality x 30 / 1024, 1 from 1024 on
};

struct EncoderEntry {
    CodecType type;
    const char* name;     // the compressor's name, at most 31 characters
    const char* encoder;  // libavcodec's encoder name
    AVPixelFormat format;
    const char* profile;  // the encoder's "profile" option, or null
    QualityRule rule;
    int width;  // non-zero: the only frame size the type has
    int height;
    AVRational frameRate;  // the type's own rate when it has one, else {0, 0}
};

// The entry for a type, or null.
const EncoderEntry* findEncoderEntry(CodecType type);

// What an entry makes of a quality setting: the pixel format, the "profile" option (or null)
// and the fixed quantiser scale (0 for none).
struct EncoderSettings {
    AVPixelFormat format;
    const char* profile;
    int qscale;
};
EncoderSettings settingsFor(const EncoderEntry& entry, CodecQ quality);

}  // namespace qmh::media::encode
