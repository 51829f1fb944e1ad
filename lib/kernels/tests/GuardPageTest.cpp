// Memory bounds: a destination of exactly the bytes needed ends at an inaccessible page, and
// the source is read-only with an inaccessible page right after its last byte read. Any
// write past the destination, read past the source or write into the source faults.
#include <gtest/gtest.h>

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

    for (Path path : {Path::Exported, Path::Reference}) {
        GuardedBuffer destination(info.destinationBytes);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(destination.data()) % 16, 0u);
        std::memset(destination.data(), 0xC3, destination.size());
        ConvertPicture(impl, path, source.data(), destination.data(), rowBytes);
        const size_t picture = PictureBytes(info);
        EXPECT_NE(
            std::memcmp(destination.data(), std::vector<uint8_t>(picture, 0xC3).data(), picture),
            0);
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
