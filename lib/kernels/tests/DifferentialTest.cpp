// The exported kernels, under every processor-feature mask this machine allows, and each of
// their vector forms equal their scalar references bit for bit on whole pictures of noise,
// flat colours, ramps and extremes. Sources are read-only with packed rows and with rows
// 7 bytes longer than read (so every row has its own misalignment), the last row's bytes
// ending at an inaccessible page; destinations hold exactly the bytes the kernel needs and
// end at one too.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

using Case = std::tuple<size_t, Pattern>;  // kernel, picture

// A source picture whose rows are `padding` bytes longer than a kernel reads; the bytes read
// of the last row end at the guard page.
struct Source {
    Source(const SourceShape& shape, Pattern pattern, int padding, uint32_t seed)
        : rowBytes(sourceRowBytes(shape) + padding),
          buffer(size_t(rowBytes) * size_t(shape.sourceHeight) - size_t(padding)) {
        fillSource(shape, pattern, buffer.data(), rowBytes, seed);
        buffer.makeReadOnly();
    }
    const uint8_t* data() const { return buffer.data(); }
    int rowBytes;
    GuardedBuffer buffer;
};

::testing::AssertionResult samePicture(const KernelInfo& info, const uint8_t* expected,
                                       const uint8_t* actual) {
    const size_t lineBytes = packedLineBytes(info);
    return qmh::testing::sameRows(expected, actual, size_t(info.destinationHeight), lineBytes,
                                  lineBytes);
}

// The picture `run` makes from `source` in a destination of exactly the bytes needed.
std::unique_ptr<GuardedBuffer> convert(const KernelInfo& info, const KernelFunction& run,
                                       const Source& source) {
    auto destination = std::make_unique<GuardedBuffer>(info.destinationBytes);
    std::memset(destination->data(), 0x5A, destination->size());
    convertPicture(info, run, source.data(), destination->data(), source.rowBytes);
    return destination;
}

class DifferentialTest : public ::testing::TestWithParam<Case> {};

TEST_P(DifferentialTest, EveryPathEqualsTheReference) {
    const auto [index, pattern] = GetParam();
    const KernelEntry& impl = registry()[index];
    const KernelInfo& info = impl.info;
    const SourceShape shape = shapeOf(info);
    const uint32_t seed = uint32_t(index * 31 + 1);
    const Source packed(shape, pattern, 0, seed);
    const Source padded(shape, pattern, 7, seed);

    AlignedBytes expected(info.destinationBytes, 0x11);
    convertPicture(impl, Path::kReference, padded.data(), expected.data(), padded.rowBytes);
    for (const Source* source : {&packed, &padded}) {
        const char* rows = source == &packed ? "packed rows" : "padded rows";
        // The exported function under each mask of features this processor has.
        for (const CpuMask& mask : kCpuMasks) {
            if ((detectedCpuFeatures() & mask.features) != mask.features) {
                continue;
            }
            ScopedCpuMask scoped(mask.features);
            EXPECT_TRUE(
                samePicture(info, expected.data(), convert(info, impl.exported, *source)->data()))
                << info.name << " exported, features masked to " << mask.name << ", " << rows;
        }
        // Each vector form by itself.
        for (int path = 0; path < kVectorPathCount; ++path) {
            const KernelFunction& run = impl.vector[size_t(path)];
            if (path == int(VectorPath::kSse2)) {
                ASSERT_TRUE(run) << "every kernel has the SSE2 form";
            }
            if (!run || (detectedCpuFeatures() & featureOf(VectorPath(path))) == 0) {
                continue;
            }
            EXPECT_TRUE(samePicture(info, expected.data(), convert(info, run, *source)->data()))
                << info.name << " " << kPathNames[path] << " form, " << rows;
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const size_t index = std::get<0>(info.param);
    return std::string(registry()[index].info.name.substr(12)) + "_" +
           patternName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Kernels, DifferentialTest,
                         ::testing::Combine(::testing::ValuesIn(pictureIndices()),
                                            ::testing::Values(Pattern::kNoise, Pattern::kFlat,
                                                              Pattern::kRamp, Pattern::kExtremes)),
                         caseName);

}  // namespace
}  // namespace qmh::kernels::testing
