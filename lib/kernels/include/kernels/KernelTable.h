// The catalogue of all 96 kernels: calling form, source and destination picture, the
// destination bytes a caller must provide (picture and scratch) and which lines a call
// writes. The kernels the library defines have their rows computed from their descriptions
// (KernelList.h); the others are listed as planned. Tests and benchmarks are driven from it
// and from the registry of the defined kernels.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kernels/CpuFeatures.h"
#include "kernels/Kernels.h"
#include "pixelformats/PixelFormats.h"

namespace qmh::kernels {

enum class KernelForm { kFrame, kField, kUpsample, kRow, kGamma };

// Which lines of the destination picture one call writes.
enum class LineRule {
    kPicture,              // every line of the picture
    kFieldOddLinesFirst,   // field f writes lines 1-f, 3-f, ... (NTSC field order)
    kFieldEvenLinesFirst,  // field f writes lines f, f+2, ...
    kFirstLine,            // the field argument is the first line; every second line after it
    kRows,                 // the rows given by the arguments
};

struct KernelInfo {
    std::string_view name;
    KernelForm form;
    // RGB32 kernels list format 32; they filter the four bytes alike and serve 'BGRA' too.
    uint32_t sourceFormat;
    int32_t sourceWidth;  // 0: given by the arguments
    int32_t sourceHeight;
    uint32_t destinationFormat;
    int32_t destinationWidth;  // 0: follows from the arguments
    int32_t destinationHeight;
    // Bytes from the destination address that a call may write, picture and scratch
    // together; 0 where the size follows from the arguments.
    uint32_t destinationBytes;
    LineRule lines;
    // Listed but not defined by the library yet.
    bool planned = false;
};

// All 96 kernels: the defined ones in registry order, then the planned ones.
std::span<const KernelInfo> catalogue();

const KernelInfo* findKernel(std::string_view name);

// The rows of the kernels still to come, as their documentation states them.
std::span<const KernelInfo> plannedRows();

// Bytes of one packed destination line of a kernel with a fixed picture size.
constexpr uint32_t packedLineBytes(const KernelInfo& k) {
    return uint32_t(
        pixelformats::packedRowBytes(k.destinationFormat, uint32_t(k.destinationWidth)));
}

// One function of a kernel, in the kernel's form; the pointers of the other forms are null.
struct KernelFunction {
    FrameConversionKernel frame = nullptr;
    FieldConversionKernel field = nullptr;
    UpsampleConversionKernel upsample = nullptr;
    RowConversionKernel row = nullptr;
    GammaConversionKernel gamma = nullptr;

    constexpr explicit operator bool() const {
        return frame != nullptr || field != nullptr || upsample != nullptr || row != nullptr ||
               gamma != nullptr;
    }
};

// A kernel the library defines, as its description yields it.
struct KernelEntry {
    KernelInfo info;           // its catalogue row
    KernelFunction exported;   // the extern "C" function: the best path CpuFeatures() allows
    KernelFunction reference;  // the scalar reference every path must equal bit for bit
    // Each vector path by itself, indexed by VectorPath; null where the kernel has none.
    std::array<KernelFunction, kVectorPathCount> vector;
    // The family's description (for the polyphase family a PolyphaseSpec).
    const void* description;
};

// Every kernel the library defines.
std::span<const KernelEntry> registry();

const KernelEntry* findEntry(std::string_view name);

}  // namespace qmh::kernels
