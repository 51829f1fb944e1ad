// The exported kernels, and each of their vector forms, equal their scalar references bit for bit
// on whole pictures, from sources at offsets 0 and 7 (the second with rows 7 bytes longer than
// read, so every row has its own misalignment).
#include <gtest/gtest.h>

#include <tuple>

#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

using Case = std::tuple<size_t, Pattern>;  // kernel, picture

struct Source {
    Source(const SourceShape& spec, Pattern pattern, int offset, uint32_t seed)
        : rowBytes(SourceRowBytes(spec) + offset),
          bytes(size_t(offset) + size_t(rowBytes) * size_t(spec.sourceHeight)),
          data(bytes.data() + offset) {
        FillSource(spec, pattern, data, rowBytes, seed);
    }
    int rowBytes;
    AlignedBytes bytes;
    uint8_t* data;
};

::testing::AssertionResult SamePicture(const KernelInfo& info, const uint8_t* expected,
                                       const uint8_t* actual) {
    const size_t lineBytes = PackedLineBytes(info);
    return qmh::testing::SameRows(expected, actual, size_t(info.destinationHeight), lineBytes,
                                  lineBytes);
}

class DifferentialTest : public ::testing::TestWithParam<Case> {};

TEST_P(DifferentialTest, VectorEqualsReference) {
    const auto [index, pattern] = GetParam();
    const KernelEntry& impl = Registry()[index];
    const KernelInfo& info = impl.info;
    const SourceShape spec = ShapeOf(info);
    const uint32_t seed = uint32_t(index * 31 + 1);
    Source aligned(spec, pattern, 0, seed);
    Source offset(spec, pattern, 7, seed);

    AlignedBytes expected(info.destinationBytes, 0x11);
    ConvertPicture(impl, Path::Reference, offset.data, expected.data(), offset.rowBytes);
    for (Source* source : {&aligned, &offset}) {
        AlignedBytes actual(info.destinationBytes, 0xEE);
        ConvertPicture(impl, Path::Exported, source->data, actual.data(), source->rowBytes);
        EXPECT_TRUE(SamePicture(info, expected.data(), actual.data()))
            << info.name << " source offset " << (source == &aligned ? 0 : 7);
    }
    // Each vector form by itself, whichever one the exported function picks here.
    constexpr const char* kPathNames[kVectorPathCount] = {"SSE2", "SSSE3", "AVX2", "AVX-512"};
    for (VectorPath path :
         {VectorPath::Sse2, VectorPath::Ssse3, VectorPath::Avx2, VectorPath::Avx512}) {
        const KernelFunction& run = impl.vector[size_t(path)];
        if (path == VectorPath::Sse2) {
            ASSERT_TRUE(run) << "every kernel has the SSE2 form";
        }
        if (!run || (DetectedCpuFeatures() & FeatureOf(path)) == 0) {
            continue;
        }
        AlignedBytes actual(info.destinationBytes, 0x5A);
        ConvertPicture(info, run, offset.data, actual.data(), offset.rowBytes);
        EXPECT_TRUE(SamePicture(info, expected.data(), actual.data()))
            << info.name << " " << kPathNames[size_t(path)] << " form";
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    const size_t index = std::get<0>(info.param);
    return std::string(Registry()[index].info.name.substr(12)) + "_" +
           PatternName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Kernels, DifferentialTest,
                         ::testing::Combine(::testing::ValuesIn(PictureIndices()),
                                            ::testing::Values(Pattern::Noise, Pattern::Flat,
                                                              Pattern::Ramp, Pattern::Extremes)),
                         CaseName);

}  // namespace
}  // namespace qmh::kernels::testing
