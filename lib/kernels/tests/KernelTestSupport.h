// Buffers and test pictures shared by the kernel tests.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "Polyphase.h"
#include "kernels/KernelTable.h"

namespace qmh::kernels::testing {

// 16-byte aligned heap bytes.
class AlignedBytes {
public:
    explicit AlignedBytes(size_t size, uint8_t fill = 0xA5) : bytes_(size + 16, fill) {}
    uint8_t* data() {
        const auto p = reinterpret_cast<uintptr_t>(bytes_.data());
        return bytes_.data() + ((16 - p % 16) % 16);
    }

private:
    std::vector<uint8_t> bytes_;
};

enum class Pattern { Noise, Flat, Ramp, Extremes };

inline std::string PatternName(Pattern p) {
    switch (p) {
        case Pattern::Noise:
            return "Noise";
        case Pattern::Flat:
            return "Flat";
        case Pattern::Ramp:
            return "Ramp";
        case Pattern::Extremes:
            return "Extremes";
    }
    return "?";
}

// Bytes of a source row that a kernel reads.
inline int SourceRowBytes(const PolyphaseSpec& s) {
    return LineBytes(s.layout, s.sourceWidth);
}

inline uint32_t PackV210Word(uint32_t a, uint32_t b, uint32_t c) {
    return (a & 0x3FF) | (b & 0x3FF) << 10 | (c & 0x3FF) << 20;
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes a whole source picture of the kernel's layout: `rows` rows of `rowBytes`, each
// holding the bytes the kernel reads (the rest of a row is left as it is).
inline void FillSource(const PolyphaseSpec& s, Pattern pattern, uint8_t* rows, int rowBytes,
                       uint32_t seed = 1) {
    std::mt19937 random(seed);
    const int bytes = SourceRowBytes(s);
    for (int r = 0; r < s.sourceHeight; ++r) {
        uint8_t* row = rows + ptrdiff_t(r) * rowBytes;
        if (s.layout == SampleLayout::Yuv10) {
            for (int w = 0; w < bytes / 4; ++w) {
                uint32_t word = 0;
                switch (pattern) {
                    case Pattern::Noise:
                        word = random();  // bits 30-31 set too: they must be ignored
                        break;
                    case Pattern::Flat:
                        word = (w % 4 == 0 || w % 4 == 2) ? PackV210Word(512, 502, 520)
                                                          : PackV210Word(502, 512, 502);
                        break;
                    case Pattern::Ramp: {
                        const uint32_t v = uint32_t(3 * w + r) % 1024;
                        word = PackV210Word(v, (v + 341) % 1024, (v + 682) % 1024);
                        break;
                    }
                    case Pattern::Extremes:
                        word = ((w / 3 + r) % 2) ? PackV210Word(1023, 1023, 1023)
                                                 : PackV210Word(0, 1023, 0);
                        break;
                }
                PutLE32(row + 4 * w, word);
            }
        } else {
            uint32_t noise = 0;
            for (int x = 0; x < bytes; ++x) {
                if (x % 4 == 0 && pattern == Pattern::Noise) {
                    noise = uint32_t(random());
                }
                uint8_t v = 0;
                switch (pattern) {
                    case Pattern::Noise:
                        v = uint8_t(noise >> (8 * (x % 4)));
                        break;
                    case Pattern::Flat:
                        v = uint8_t(x % 4 == 1 || x % 4 == 3 ? 180 : 90 + x % 4);
                        break;
                    case Pattern::Ramp:
                        v = uint8_t((x / 4 + 2 * r + 37 * (x % 4)) & 0xFF);
                        break;
                    case Pattern::Extremes:
                        v = ((x / 8 + r) % 2) ? 255 : (x % 2 ? 0 : 255);
                        break;
                }
                row[x] = v;
            }
        }
    }
}

// The whole picture from one source: one frame-form call, or the field-0 call and then the
// field-1 call into the same destination.
enum class Path { Exported, Reference };
inline void ConvertPicture(const KernelImplementation& k, Path path, const void* source,
                           void* destination, int32_t srcRowBytes) {
    if (k.info->form == KernelForm::Frame) {
        (path == Path::Exported ? k.frame : k.frameReference)(source, destination, srcRowBytes);
    } else {
        for (int32_t field : {0, 1}) {
            (path == Path::Exported ? k.field : k.fieldReference)(source, destination, srcRowBytes,
                                                                  field);
        }
    }
}

inline size_t PictureBytes(const KernelInfo& k) {
    return size_t(PackedLineBytes(k)) * size_t(k.destinationHeight);
}

}  // namespace qmh::kernels::testing
