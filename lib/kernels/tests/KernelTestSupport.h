// Buffers and test pictures shared by the kernel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IntegerDownconvert.h"
#include "Polyphase.h"
#include "harness/VectorHarness.h"
#include "kernels/KernelTable.h"

namespace qmh::kernels::testing {

using qmh::testing::AlignedBytes;
using qmh::testing::GuardedBuffer;

// Whether a kernel makes a picture of fixed size (the frame and field forms, every family).
inline bool isPicture(const KernelEntry& e) {
    return e.info.form == KernelForm::kFrame || e.info.form == KernelForm::kField;
}

// Whether a kernel is of the integer-weight down-converters.
inline bool isIntegerDownconvert(const KernelEntry& e) {
    for (const KernelEntry& k : integerDownconvertKernels()) {
        if (k.description == e.description) {
            return true;
        }
    }
    return false;
}

// Whether a kernel is of the polyphase family (its description a PolyphaseSpec): the
// down-converters other than the integer-weight ones (the cross-converters share the field
// form but not the family).
inline bool isPolyphase(const KernelEntry& e) {
    return e.info.name.starts_with("Downconvert_") && !isIntegerDownconvert(e);
}

// The registry indices of the frame- and field-form kernels.
inline std::vector<size_t> pictureIndices() {
    std::vector<size_t> v;
    for (size_t i = 0; i < registry().size(); ++i) {
        if (isPicture(registry()[i])) {
            v.push_back(i);
        }
    }
    return v;
}

// The description behind a kernel of the polyphase family.
inline const PolyphaseSpec& specOf(const KernelEntry& e) {
    return *static_cast<const PolyphaseSpec*>(e.description);
}
inline const PolyphaseSpec* findPolyphaseSpec(std::string_view name) {
    const KernelEntry* e = findEntry(name);
    return e != nullptr ? &specOf(*e) : nullptr;
}

// Keeps only the processor features of `mask` while it lives, so that the exported kernels
// take the path those features allow.
class ScopedCpuMask {
public:
    explicit ScopedCpuMask(uint32_t mask) { maskCpuFeatures(mask); }
    ~ScopedCpuMask() { maskCpuFeatures(~0u); }
    ScopedCpuMask(const ScopedCpuMask&) = delete;
    ScopedCpuMask& operator=(const ScopedCpuMask&) = delete;
};

// The processor features under which the exported function takes each path (none: the
// scalar reference), and the names of the vector paths.
struct CpuMask {
    const char* name;
    uint32_t features;
};
inline constexpr CpuMask kCpuMasks[] = {
    {"scalar", 0},
    {"SSE2", kCpuSse2},
    {"SSSE3", kCpuSse2 | kCpuSsse3},
    {"AVX2", kCpuSse2 | kCpuSsse3 | kCpuAvx2},
    {"AVX-512", kCpuSse2 | kCpuSsse3 | kCpuAvx2 | kCpuAvx512},
};
inline constexpr const char* kPathNames[kVectorPathCount] = {"SSE2", "SSSE3", "AVX2", "AVX-512"};

enum class Pattern { kNoise, kFlat, kRamp, kExtremes };

inline std::string patternName(Pattern p) {
    switch (p) {
        case Pattern::kNoise:
            return "Noise";
        case Pattern::kFlat:
            return "Flat";
        case Pattern::kRamp:
            return "Ramp";
        case Pattern::kExtremes:
            return "Extremes";
    }
    return "?";
}

// The source picture of a kernel of any family, as the pictures below are filled.
struct SourceShape {
    SampleLayout layout;
    int sourceWidth;
    int sourceHeight;
};
inline SourceShape shapeOf(const KernelInfo& k) {
    const SampleLayout layout = k.sourceFormat == qmhFormat10BitYUV  ? SampleLayout::kYuv10
                                : k.sourceFormat == qmhFormat8BitYUV ? SampleLayout::kYuv8
                                                                     : SampleLayout::kRgb32;
    return {layout, k.sourceWidth, k.sourceHeight};
}

// Bytes of a source row that a kernel reads.
template <class Shape>
int sourceRowBytes(const Shape& s) {
    return lineBytes(s.layout, s.sourceWidth);
}

inline uint32_t packV210Word(uint32_t a, uint32_t b, uint32_t c) {
    return (a & 0x3FF) | (b & 0x3FF) << 10 | (c & 0x3FF) << 20;
}
inline void putLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}
inline uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The samples of one output line: bytes, or the 10-bit samples of the 'v210' words (whose
// bits 30-31 must be zero).
inline std::vector<int> lineSamples(const PolyphaseSpec& s, const uint8_t* picture, int line) {
    const int bytesPerLine = lineBytes(s.layout, s.outputWidth);
    const uint8_t* p = picture + ptrdiff_t(line) * bytesPerLine;
    std::vector<int> out;
    if (s.layout == SampleLayout::kYuv10) {
        for (int w = 0; w < bytesPerLine / 4; ++w) {
            const uint32_t word = getLE32(p + 4 * w);
            EXPECT_EQ(word >> 30, 0u) << "line " << line << " word " << w;
            for (int f = 0; f < 3; ++f) {
                out.push_back(int((word >> (10 * f)) & 0x3FF));
            }
        }
    } else {
        out.assign(p, p + bytesPerLine);
    }
    return out;
}

// Writes a whole source picture of the kernel's layout: `rows` rows of `rowBytes`, each
// holding the bytes the kernel reads (the rest of a row is left as it is).
template <class Shape>
void fillSource(const Shape& s, Pattern pattern, uint8_t* rows, int rowBytes, uint32_t seed = 1) {
    std::mt19937 random(seed);
    const int bytes = sourceRowBytes(s);
    for (int r = 0; r < s.sourceHeight; ++r) {
        uint8_t* row = rows + ptrdiff_t(r) * rowBytes;
        if (s.layout == SampleLayout::kYuv10) {
            for (int w = 0; w < bytes / 4; ++w) {
                uint32_t word = 0;
                switch (pattern) {
                    case Pattern::kNoise:
                        word = random();  // bits 30-31 set too: they must be ignored
                        break;
                    case Pattern::kFlat:
                        word = (w % 4 == 0 || w % 4 == 2) ? packV210Word(512, 502, 520)
                                                          : packV210Word(502, 512, 502);
                        break;
                    case Pattern::kRamp: {
                        const uint32_t v = uint32_t(3 * w + r) % 1024;
                        word = packV210Word(v, (v + 341) % 1024, (v + 682) % 1024);
                        break;
                    }
                    case Pattern::kExtremes:
                        word = ((w / 3 + r) % 2) ? packV210Word(1023, 1023, 1023)
                                                 : packV210Word(0, 1023, 0);
                        break;
                }
                putLE32(row + 4 * w, word);
            }
        } else {
            uint32_t noise = 0;
            for (int x = 0; x < bytes; ++x) {
                if (x % 4 == 0 && pattern == Pattern::kNoise) {
                    noise = uint32_t(random());
                }
                uint8_t v = 0;
                switch (pattern) {
                    case Pattern::kNoise:
                        v = uint8_t(noise >> (8 * (x % 4)));
                        break;
                    case Pattern::kFlat:
                        v = uint8_t(x % 4 == 1 || x % 4 == 3 ? 180 : 90 + x % 4);
                        break;
                    case Pattern::kRamp:
                        v = uint8_t((x / 4 + 2 * r + 37 * (x % 4)) & 0xFF);
                        break;
                    case Pattern::kExtremes:
                        v = ((x / 8 + r) % 2) ? 255 : (x % 2 ? 0 : 255);
                        break;
                }
                row[x] = v;
            }
        }
    }
}

// The whole picture from one source with one function of a kernel: one frame-form call, or
// the field-0 call and then the field-1 call into the same destination.
inline void convertPicture(const KernelInfo& info, const KernelFunction& f, const void* source,
                           void* destination, int32_t srcRowBytes) {
    if (info.form == KernelForm::kFrame) {
        f.frame(source, destination, srcRowBytes);
    } else {
        for (int32_t field : {0, 1}) {
            f.field(source, destination, srcRowBytes, field);
        }
    }
}

enum class Path { kExported, kReference };
inline void convertPicture(const KernelEntry& k, Path path, const void* source, void* destination,
                           int32_t srcRowBytes) {
    convertPicture(k.info, path == Path::kExported ? k.exported : k.reference, source, destination,
                   srcRowBytes);
}

inline size_t pictureBytes(const KernelInfo& k) {
    return size_t(packedLineBytes(k)) * size_t(k.destinationHeight);
}

}  // namespace qmh::kernels::testing
