// Walks the catalogue: every kernel the library defines agrees with its description (its row,
// the planned row it replaces, its picture within the bytes it needs), stays within a source
// and a destination of exactly the bytes needed, each fenced by an inaccessible page, and
// gives its reference's bytes on every vector path, by itself and as the exported function
// picks it when the processor features are masked down to it.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

TEST(RegistryTest, CatalogueListsEveryKernelOnceAndMarksWhatIsToCome) {
    EXPECT_EQ(catalogue().size(), 96u);
    for (const KernelInfo& k : catalogue()) {
        const KernelEntry* e = findEntry(k.name);
        EXPECT_EQ(k.planned, e == nullptr) << k.name;
        if (e != nullptr) {
            EXPECT_EQ(k.destinationBytes, e->info.destinationBytes) << k.name;
        }
    }
}

class DefinedKernel : public ::testing::TestWithParam<size_t> {
protected:
    const KernelEntry& entry() const { return registry()[GetParam()]; }
};

TEST_P(DefinedKernel, RowAgreesWithItsDescription) {
    const KernelEntry& e = entry();
    const KernelInfo& k = e.info;
    ASSERT_TRUE(e.exported && e.reference) << k.name;
    EXPECT_FALSE(k.planned);
    EXPECT_EQ(findKernel(k.name)->destinationBytes, k.destinationBytes);
    // A row planned for it states the same kernel.
    for (const KernelInfo& p : plannedRows()) {
        if (p.name == k.name) {
            EXPECT_EQ(p.form, k.form);
            EXPECT_EQ(p.sourceFormat, k.sourceFormat);
            EXPECT_EQ(p.sourceWidth, k.sourceWidth);
            EXPECT_EQ(p.sourceHeight, k.sourceHeight);
            EXPECT_EQ(p.destinationFormat, k.destinationFormat);
            EXPECT_EQ(p.destinationWidth, k.destinationWidth);
            EXPECT_EQ(p.destinationHeight, k.destinationHeight);
            EXPECT_EQ(p.destinationBytes, k.destinationBytes);
            EXPECT_EQ(p.lines, k.lines);
        }
    }
    const KernelFunction& sse2 = e.vector[size_t(VectorPath::kSse2)];
    if (k.form == KernelForm::kRow || k.form == KernelForm::kGamma) {
        // Sized by the arguments; the gamma kernels go pixel by pixel through their table.
        EXPECT_EQ(k.destinationBytes, 0u) << k.name;
        EXPECT_EQ(bool(sse2), k.form == KernelForm::kRow) << k.name;
        return;
    }
    if (k.form == KernelForm::kUpsample) {
        // Sized by the arguments too; TwoTapTest walks them between guard pages.
        EXPECT_EQ(k.destinationBytes, 0u) << k.name;
        EXPECT_TRUE(sse2) << k.name;
        return;
    }
    ASSERT_TRUE(k.form == KernelForm::kFrame || k.form == KernelForm::kField)
        << k.name << ": the walk has no harness for this form yet";
    EXPECT_GE(k.destinationBytes, pictureBytes(k)) << k.name;
    EXPECT_EQ(k.destinationBytes % 16, 0u) << k.name;
    EXPECT_TRUE(sse2) << k.name << ": every kernel has an SSE2 path";
}

// Row forms: rows of a width that is no multiple of any step, packed source and destination
// rows that end at a guard page, bytes between and after them untouched.
void walkRowForm(const KernelEntry& e, uint32_t seed) {
    const KernelInfo& k = e.info;
    constexpr int32_t kWidth = 77, kHeight = 3;
    const int32_t srcRow = int32_t(pixelformats::packedRowBytes(k.sourceFormat, kWidth));
    const int32_t dstRow = int32_t(pixelformats::packedRowBytes(k.destinationFormat, kWidth));
    GuardedBuffer source(size_t(srcRow) * kHeight);
    std::mt19937 random(seed);
    for (size_t i = 0; i < source.size(); ++i) {
        source.data()[i] = uint8_t(random());
    }
    source.makeReadOnly();
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = uint8_t(random());
    }
    auto run = [&](const KernelFunction& f) {
        auto destination = std::make_unique<GuardedBuffer>(size_t(dstRow) * kHeight);
        std::memset(destination->data(), 0xC3, destination->size());
        if (f.row != nullptr) {
            f.row(source.data(), destination->data(), kWidth, srcRow, dstRow, kHeight);
        } else {
            f.gamma(source.data(), destination->data(), kWidth, srcRow, dstRow, kHeight, table);
        }
        return destination;
    };
    const auto reference = run(e.reference);
    for (int p = 0; p < kVectorPathCount; ++p) {
        const KernelFunction& f = e.vector[size_t(p)];
        if (!f || (detectedCpuFeatures() & featureOf(VectorPath(p))) == 0) {
            continue;
        }
        EXPECT_TRUE(qmh::testing::sameRows(reference->data(), run(f)->data(), kHeight,
                                           size_t(dstRow), size_t(dstRow)))
            << k.name << " " << kPathNames[p] << " path";
    }
    for (const CpuMask& m : kCpuMasks) {
        ScopedCpuMask mask(m.features);
        EXPECT_TRUE(qmh::testing::sameRows(reference->data(), run(e.exported)->data(), kHeight,
                                           size_t(dstRow), size_t(dstRow)))
            << k.name << " exported, features masked to " << m.name;
    }
}

TEST_P(DefinedKernel, EveryPathStaysInBoundsAndEqualsTheReference) {
    const KernelEntry& e = entry();
    const KernelInfo& k = e.info;
    if (k.form == KernelForm::kRow || k.form == KernelForm::kGamma) {
        walkRowForm(e, uint32_t(GetParam() + 1));
        return;
    }
    if (k.form == KernelForm::kUpsample) {
        return;  // TwoTapTest's UpsamplerWalk: their widths come from the arguments
    }
    ASSERT_TRUE(k.form == KernelForm::kFrame || k.form == KernelForm::kField);
    // Packed rows: the last one ends at the guard.
    const int rowBytes = int(pixelformats::packedRowBytes(k.sourceFormat, uint32_t(k.sourceWidth)));
    GuardedBuffer source(size_t(rowBytes) * size_t(k.sourceHeight));
    std::mt19937 random(uint32_t(GetParam() + 1));
    for (size_t i = 0; i < source.size(); ++i) {
        source.data()[i] = uint8_t(random());
    }
    source.makeReadOnly();

    const size_t picture = pictureBytes(k);
    const size_t lineBytes = packedLineBytes(k);
    auto run = [&](const KernelFunction& f) {
        auto destination = std::make_unique<GuardedBuffer>(k.destinationBytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(destination->data()) % 16, 0u);
        std::memset(destination->data(), 0xC3, destination->size());
        convertPicture(k, f, source.data(), destination->data(), rowBytes);
        return destination;
    };
    const auto reference = run(e.reference);
    EXPECT_NE(std::memcmp(reference->data(), std::vector<uint8_t>(picture, 0xC3).data(), picture),
              0)
        << k.name << ": the reference wrote no picture";
    for (int p = 0; p < kVectorPathCount; ++p) {
        const KernelFunction& f = e.vector[size_t(p)];
        if (!f || (detectedCpuFeatures() & featureOf(VectorPath(p))) == 0) {
            continue;
        }
        EXPECT_TRUE(qmh::testing::sameRows(reference->data(), run(f)->data(),
                                           size_t(k.destinationHeight), lineBytes, lineBytes))
            << k.name << " " << kPathNames[p] << " path";
    }
    for (const CpuMask& m : kCpuMasks) {
        ScopedCpuMask mask(m.features);
        EXPECT_TRUE(qmh::testing::sameRows(reference->data(), run(e.exported)->data(),
                                           size_t(k.destinationHeight), lineBytes, lineBytes))
            << k.name << " exported, features masked to " << m.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DefinedKernel, ::testing::Range(size_t(0), registry().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(registry()[p.param].info.name.substr(12));
                         });

// Masking restores: with every feature allowed again the processor's own are in force.
TEST(RegistryTest, MaskingFeaturesIsUndone) {
    {
        ScopedCpuMask mask(0);
        EXPECT_EQ(cpuFeatures(), 0u);
    }
    EXPECT_EQ(cpuFeatures(), detectedCpuFeatures());
    EXPECT_NE(detectedCpuFeatures() & kCpuSse2, 0u);
}

}  // namespace
}  // namespace qmh::kernels::testing
