// The pixel-format conversions: each kernel converts `height` rows with one converter of
// FormatConversion.h, row r of the source at source + r * srcRowBytes and of the destination
// at destination + r * dstRowBytes (either may be negative), first row to last.
#include "FormatConversion.h"

#include <cstddef>
#include <span>

#include "kernels/KernelTable.h"

namespace qmh::kernels {
namespace {

using namespace format_conversion;

// Turns a converter's row functions into whole-picture kernels with one signature, so that the
// reference, SSE2 and AVX2 paths are interchangeable and Exported can pick one at run time.
template <class C>
struct RowKernel {
    template <auto Row, bool Streams = false>
    static void rows(const void* source, void* destination, int32_t width, int32_t srcRowBytes,
                     int32_t dstRowBytes, int32_t height) {
        const auto* s = static_cast<const uint8_t*>(source);
        auto* d = static_cast<uint8_t*>(destination);
        for (int32_t r = 0; r < height; ++r) {
            // The row index is widened first, so that large pictures don't overflow a 32-bit
            // product. First-to-last order matters in place: with 2880-byte source and 1440-byte
            // destination rows, row 1 lands on bytes 1440 to 2879, which row 0 has already read.
            Row(s + ptrdiff_t(r) * srcRowBytes, d + ptrdiff_t(r) * dstRowBytes, width);
        }
        if constexpr (Streams) {
            // Streamed stores are weakly ordered; the fence makes them visible before any store
            // that follows the call.
            _mm_sfence();  // once for the whole call, not once a row
        }
    }
    // Gives `rows` one plain three-argument function: some converters overload referenceRow and
    // others add a defaulted `begin`, and neither an overload set nor a default argument survives
    // being passed as a template argument.
    static void referenceRow(const uint8_t* s, uint8_t* d, int32_t width) {
        C::referenceRow(s, d, width);
    }
    static constexpr RowConversionKernel kReference = rows<referenceRow>;
    static constexpr RowConversionKernel kSse2 = rows<C::sse2Row>;

    static constexpr RowConversionKernel avx2() {
        // The two tests are nested because a converter without a kAvx2 member would not compile if
        // both stood in one condition. Such converters, and those whose kAvx2 is false, yield
        // null.
        if constexpr (requires { C::kAvx2; }) {
            if constexpr (C::kAvx2) {
                return rows<C::avx2Row, true>;
            }
        }
        return nullptr;
    }
    static constexpr RowConversionKernel kAvx2 = avx2();

    static void Exported(const void* source, void* destination, int32_t width, int32_t srcRowBytes,
                         int32_t dstRowBytes, int32_t height) {
        const uint32_t cpu = cpuFeatures();
        // Falls back in order: a converter without an AVX2 row runs its SSE2 row even on a
        // processor that has AVX2.
        const RowConversionKernel run = kAvx2 != nullptr && (cpu & kCpuAvx2) != 0 ? kAvx2
                                        : (cpu & kCpuSse2) != 0                   ? kSse2
                                                                                  : kReference;
        run(source, destination, width, srcRowBytes, dstRowBytes, height);
    }

    static KernelEntry Entry(std::string_view name, RowConversionKernel exported) {
        KernelEntry e{};
        e.info = {name, KernelForm::kRow, C::kSource, 0, 0, C::kDestination, 0, 0,
                  0,    LineRule::kRows};
        e.exported = {.row = exported};
        e.reference = {.row = kReference};
        e.vector[size_t(VectorPath::kSse2)] = {.row = kSse2};
        // Null when the converter has no AVX2 row. The slots are filled without asking
        // cpuFeatures(), so whoever calls one directly must check the processor first.
        e.vector[size_t(VectorPath::kAvx2)] = {.row = kAvx2};
        e.description = &kDescription;
        return e;
    }
    static constexpr RowConversionSpec kDescription = {C::kStep, C::kInPlace};
};

// Pixel by pixel through a table: no vector path.
template <class C>
struct GammaKernel {
    // Serves as both the exported kernel and the reference, so no processor check is needed. The
    // table is indexed by a source byte and must hold 256 entries.
    static void reference(const void* source, void* destination, int32_t width, int32_t srcRowBytes,
                          int32_t dstRowBytes, int32_t height, const uint8_t* table) {
        const auto* s = static_cast<const uint8_t*>(source);
        auto* d = static_cast<uint8_t*>(destination);
        for (int32_t r = 0; r < height; ++r) {
            C::referenceRow(s + ptrdiff_t(r) * srcRowBytes, d + ptrdiff_t(r) * dstRowBytes, width,
                            table);
        }
    }
    static KernelEntry Entry(std::string_view name, GammaConversionKernel exported) {
        // Value-initialised, which leaves the vector slots empty for this form.
        KernelEntry e{};
        e.info = {name, KernelForm::kGamma, C::kSource, 0, 0, C::kDestination, 0, 0,
                  0,    LineRule::kRows};
        e.exported = {.gamma = exported};
        e.reference = {.gamma = reference};
        e.description = &kDescription;
        return e;
    }
    // The step is 1 since the converter handles single pixels and defines no kStep.
    static constexpr RowConversionSpec kDescription = {1, C::kInPlace};
};

}  // namespace
}  // namespace qmh::kernels

#define QMH_FORMAT_CONVERSION_DEFINE_Row(name, converter)                              \
    extern "C" void name(QMH_KERNEL_PARAMETERS_Row) {                                  \
        qmh::kernels::RowKernel<qmh::kernels::format_conversion::converter>::Exported( \
            source, destination, width, srcRowBytes, dstRowBytes, height);             \
    }
#define QMH_FORMAT_CONVERSION_DEFINE_Gamma(name, converter)                               \
    extern "C" void name(QMH_KERNEL_PARAMETERS_Gamma) {                                   \
        qmh::kernels::GammaKernel<qmh::kernels::format_conversion::converter>::reference( \
            source, destination, width, srcRowBytes, dstRowBytes, height, table);         \
    }
// Pastes the list's form onto the macro name, so each line picks the definition with its own
// parameter list; a new form needs a _DEFINE_ and an _ENTRY_ macro.
#define QMH_FORMAT_CONVERSION_DEFINE(form, name, converter) \
    QMH_FORMAT_CONVERSION_DEFINE_##form(name, converter)
// Expanded outside the namespace, so that the entries below can take each kernel's address as
// ::name.
QMH_FORMAT_CONVERSION_KERNELS(QMH_FORMAT_CONVERSION_DEFINE)

namespace qmh::kernels {

#define QMH_FORMAT_CONVERSION_ENTRY_Row(name, converter) \
    RowKernel<format_conversion::converter>::Entry(#name, ::name),
#define QMH_FORMAT_CONVERSION_ENTRY_Gamma(name, converter) \
    GammaKernel<format_conversion::converter>::Entry(#name, ::name),
#define QMH_FORMAT_CONVERSION_ENTRY(form, name, converter) \
    QMH_FORMAT_CONVERSION_ENTRY_##form(name, converter)

std::span<const KernelEntry> formatConversionKernels() {
    // Filled on the first call and kept for the program's life, as the returned span requires.
    static const KernelEntry kEntries[] = {
        QMH_FORMAT_CONVERSION_KERNELS(QMH_FORMAT_CONVERSION_ENTRY)};
    return kEntries;
}

}  // namespace qmh::kernels
