// The catalogue of kernels agrees with the calling forms, sizes and line rules of the
// families, and every kernel built so far is listed with its reference.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "KernelTestSupport.h"

namespace qmh::kernels::testing {
namespace {

// Checks the kernel tables for consistency without converting any picture. It walks catalogue()
// for unique names, counts per calling form and destination sizes, and looks up single kernels for
// their line rules. The last test goes through registry() instead and ties each 1920x1080
// down-converter's catalogue data to its polyphase spec and to the buffer sizes of the pipeline.
// Adding a kernel means updating the counts, and for that group the size table too.
TEST(KernelTableTest, NamesAreUniqueAndFormsCounted) {
    std::set<std::string_view> names;
    std::map<KernelForm, int> forms;
    for (const KernelInfo& k : catalogue()) {
        EXPECT_TRUE(names.insert(k.name).second) << k.name;
        ++forms[k.form];
        // Pointer equality: the lookup must return the catalogue's own element, not merely one
        // with the same name.
        EXPECT_EQ(findKernel(k.name), &k);
    }
    EXPECT_EQ(forms[KernelForm::kFrame], 32);
    EXPECT_EQ(forms[KernelForm::kField], 31);
    EXPECT_EQ(forms[KernelForm::kUpsample], 11);
    EXPECT_EQ(forms[KernelForm::kRow], 20);
    EXPECT_EQ(forms[KernelForm::kGamma], 2);
    // A name without its letterbox or anamorphic part must not match; lookup is exact and reports
    // failure as null.
    EXPECT_EQ(findKernel("Downconvert_1920x1080_2vuy_to_NTSC_Vector"), nullptr);
}

TEST(KernelTableTest, FixedSizeKernelsNeedAtLeastTheirPicture) {
    for (const KernelInfo& k : catalogue()) {
        if (k.form == KernelForm::kFrame || k.form == KernelForm::kField) {
            EXPECT_GE(k.destinationBytes, pictureBytes(k)) << k.name;
            EXPECT_EQ(k.destinationBytes % 16, 0u) << k.name;
        } else {
            // Zero marks forms without a fixed destination size.
            EXPECT_EQ(k.destinationBytes, 0u) << k.name;
        }
    }
}

TEST(KernelTableTest, FieldLineRules) {
    EXPECT_EQ(findKernel("Downconvert_640x360_2vuy_to_NTSC_Letterbox_Vector")->lines,
              LineRule::kFieldEvenLinesFirst);
    EXPECT_EQ(findKernel("Downconvert_480x360_2vuy_to_NTSC_Letterbox_Vector")->lines,
              LineRule::kFieldOddLinesFirst);
    EXPECT_EQ(findKernel("Downconvert_1280x720_v210_to_PAL_Anamorphic_Vector")->lines,
              LineRule::kFieldEvenLinesFirst);
    EXPECT_EQ(findKernel("Crossconvert_1280x720_v210_to_1080i_2vuy_Vector")->lines,
              LineRule::kFirstLine);
    EXPECT_EQ(findKernel("Crossconvert_1280x720_v210_to_1080i_2vuy_Vector")->destinationBytes,
              1080u * 3840u);
}

// The picture, then the scratch from the start of the last line: 24960 bytes for Y'CbCr,
// 49920 for RGB32. The pipeline's buffers hold at least that much.
TEST(KernelTableTest, DownconvertersFrom1920x1080) {
    const std::map<std::string_view, uint32_t> pipelineBytes = {
        {"Downconvert_1920x1080_2vuy_to_PAL_Letterbox_Vector", 651360},
        {"Downconvert_1920x1080_2vuy_to_PAL_Anamorphic_Vector", 858720},
        {"Downconvert_1920x1080_2vuy_to_NTSC_Letterbox_Vector", 549120},
        {"Downconvert_1920x1080_2vuy_to_NTSC_Anamorphic_Vector", 730560},
        {"Downconvert_1920x1080_v210_to_PAL_Letterbox_Vector", 852480},
        {"Downconvert_1920x1080_v210_to_PAL_Anamorphic_Vector", 1134720},
        {"Downconvert_1920x1080_v210_to_NTSC_Letterbox_Vector", 716160},
        {"Downconvert_1920x1080_v210_to_NTSC_Anamorphic_Vector", 958080},
        {"Downconvert_1920x1080_RGB32_to_PAL_Letterbox_Vector", 1291200},
        {"Downconvert_1920x1080_RGB32_to_PAL_Anamorphic_Vector", 1705920},
        {"Downconvert_1920x1080_RGB32_to_NTSC_Letterbox_Vector", 1083840},
        {"Downconvert_1920x1080_RGB32_to_NTSC_Anamorphic_Vector", 1446720},
    };
    size_t defined = 0;
    for (const KernelEntry& impl : registry()) {
        const KernelInfo& k = impl.info;
        if (!k.name.starts_with("Downconvert_1920x1080_")) {
            continue;
        }
        ++defined;
        // Must come before the at() call below, which would throw for a name that is not in the
        // table.
        ASSERT_TRUE(pipelineBytes.contains(k.name)) << k.name;
        ASSERT_NE(impl.exported.frame, nullptr);
        ASSERT_NE(impl.reference.frame, nullptr);
        const PolyphaseSpec* spec = findPolyphaseSpec(k.name);
        ASSERT_NE(spec, nullptr);
        const uint32_t scratch = k.sourceFormat == qmhFormat8BitARGB ? 49920 : 24960;
        // The scratch begins where the last line does, so that line is counted inside it and not
        // added. For v210 PAL letterbox, 431 lines of 1920 bytes give 827520, and 24960 more make
        // 852480, exactly the pipeline's size.
        const uint32_t start = packedLineBytes(k) * uint32_t(k.destinationHeight - 1);
        EXPECT_EQ(spec->scratchOffset, start) << k.name;
        EXPECT_EQ(k.destinationBytes, start + scratch) << k.name;
        EXPECT_LE(k.destinationBytes, pipelineBytes.at(k.name)) << k.name;
        EXPECT_EQ(spec->lines, k.destinationHeight);
        EXPECT_EQ(lineBytes(spec->layout, spec->outputWidth), int(packedLineBytes(k)));
    }
    // Names in the table are required above, so equal counts mean that no listed kernel is absent
    // from the registry, provided its names are unique.
    EXPECT_EQ(defined, pipelineBytes.size());
}

}  // namespace
}  // namespace qmh::kernels::testing
