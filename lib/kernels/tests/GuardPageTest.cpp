// Memory bounds: a destination of exactly the bytes needed ends at an inaccessible page, and
// the source is read-only with an inaccessible page right after its last byte read. Any
// write past the destination, read past the source or write into the source faults.
#include <gtest/gtest.h>

#include <memory>

#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

class GuardPageTest : public ::testing::TestWithParam<size_t> {};

TEST_P(GuardPageTest, StaysWithinSourceAndDestination) {
    const KernelImplementation& impl = ImplementedKernels()[GetParam()];
    const KernelInfo& info = *impl.info;
    const PolyphaseSpec& spec = *FindPolyphaseSpec(info.name);
    const int rowBytes = SourceRowBytes(spec);  // packed: the last row ends at the guard

    GuardedBuffer source(size_t(rowBytes) * size_t(spec.sourceHeight));
    FillSource(spec, Pattern::Noise, source.data(), rowBytes, 7);
    source.MakeReadOnly();

    const size_t picture = PictureBytes(info);
    auto fresh = [&] {
        auto destination = std::make_unique<GuardedBuffer>(info.destinationBytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(destination->data()) % 16, 0u);
        std::memset(destination->data(), 0xC3, destination->size());
        return destination;
    };
    auto written = [&](GuardedBuffer& destination) {
        return std::memcmp(destination.data(), std::vector<uint8_t>(picture, 0xC3).data(),
                           picture) != 0;
    };
    for (Path path : {Path::Exported, Path::Reference}) {
        auto destination = fresh();
        ConvertPicture(impl, path, source.data(), destination->data(), rowBytes);
        EXPECT_TRUE(written(*destination));
    }
    // Each vector form too, not only the one the exported function picks here.
    for (VectorPath form : {VectorPath::Sse2, VectorPath::Avx2}) {
        if (const PolyphaseRun run = FindPolyphaseVector(info.name, form)) {
            auto destination = fresh();
            run(source.data(), destination->data(), rowBytes, 0);
            EXPECT_TRUE(written(*destination));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, GuardPageTest,
                         ::testing::Range(size_t(0), ImplementedKernels().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(
                                 ImplementedKernels()[p.param].info->name.substr(12));
                         });

}  // namespace
}  // namespace qmh::kernels::testing
