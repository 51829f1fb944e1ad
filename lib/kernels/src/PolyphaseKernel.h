// A polyphase kernel from its description: the exported function (the best vector path the
// processor allows), the scalar reference, each vector path by itself, its catalogue row and
// its registry entry. A family source defines its kernels with QMH_POLYPHASE_KERNEL and lists
// their entries with QMH_POLYPHASE_ENTRY, both over the family's lines of KernelList.h.
#pragma once

#include "HdDownconvertAvx2.h"
#include "HdDownconvertAvx512.h"
#include "KernelForms.h"
#include "Polyphase.h"
#include "PolyphaseAvx2.h"
#include "PolyphaseSse2.h"
#include "kernels/KernelTable.h"

namespace qmh::kernels {

constexpr LineRule lineRuleOf(LineOrder order) {
    switch (order) {
        case LineOrder::kEvenThenOdd:
            return LineRule::kPicture;
        case LineOrder::kFieldOddLinesFirst:
            return LineRule::kFieldOddLinesFirst;
        case LineOrder::kFieldEvenLinesFirst:
            return LineRule::kFieldEvenLinesFirst;
    }
    return LineRule::kPicture;
}

template <const PolyphaseSpec& S>
struct PolyphaseKernel {
    static_assert(scratchStart(S) >= S.scratchOffset && scratchStart(S) <= destinationBytes(S));
    static_assert(referenceScratchBytes(S) <= usableScratchBytes(S), "reference scratch too big");
    static_assert(referenceResults(S) >= pictureBytes(S), "reference results over the picture");

    static void reference(const void* source, void* destination, int32_t srcRowBytes,
                          int32_t field) {
        polyphaseReference(S, source, destination, srcRowBytes, field);
    }

    // The down-converters from 1920x1080 have forms of their own for AVX2 and AVX-512.
    static constexpr bool kHd = hd::serves(S);
    static void avx512(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
        if constexpr (kHd) {
            avx512::HdDownconvert<S>::run(source, destination, srcRowBytes, field);
        }
    }
    static void avx2(const void* source, void* destination, int32_t srcRowBytes, int32_t field) {
        if constexpr (kHd) {
            hdavx2::HdDownconvert<S>::run(source, destination, srcRowBytes, field);
        } else {
            avx2::Polyphase<S>::run(source, destination, srcRowBytes, field);
        }
    }

    static void runField(const void* source, void* destination, int32_t srcRowBytes,
                         int32_t field) {
        const uint32_t cpu = cpuFeatures();
        if (kHd && (cpu & kCpuAvx512) != 0) {
            avx512(source, destination, srcRowBytes, field);
        } else if ((cpu & kCpuAvx2) != 0) {
            avx2(source, destination, srcRowBytes, field);
        } else if ((cpu & kCpuSse2) != 0) {
            sse2::Polyphase<S>::run(source, destination, srcRowBytes, field);
        } else {
            reference(source, destination, srcRowBytes, field);
        }
    }

    static void runFrame(const void* source, void* destination, int32_t srcRowBytes) {
        runField(source, destination, srcRowBytes, 0);
    }

    static KernelEntry Entry(std::string_view name, KernelForm form, KernelFunction exported) {
        const uint32_t format = formatOf(S.layout);
        KernelEntry e{};
        e.info = {name,   form,          format,  S.sourceWidth,       S.sourceHeight,
                  format, S.outputWidth, S.lines, destinationBytes(S), lineRuleOf(S.order)};
        e.exported = exported;
        e.reference = asForm<reference>(form);
        e.vector[size_t(VectorPath::kSse2)] = asForm<sse2::Polyphase<S>::run>(form);
        e.vector[size_t(VectorPath::kAvx2)] = asForm<avx2>(form);
        if constexpr (kHd) {
            e.vector[size_t(VectorPath::kAvx512)] = asForm<avx512>(form);
        }
        e.description = &S;
        return e;
    }
};

// The kernel `name` of the given form: its description, the check of the bytes its
// documentation states, and its exported function.
#define QMH_POLYPHASE_KERNEL(form, name, spec, bytes)                                 \
    namespace qmh::kernels::descriptions {                                            \
    constexpr PolyphaseSpec name = spec;                                              \
    static_assert(destinationBytes(name) == (bytes), #name ": not the bytes stated"); \
    }                                                                                 \
    extern "C" void name(QMH_KERNEL_PARAMETERS_##form) {                              \
        qmh::kernels::PolyphaseKernel<qmh::kernels::descriptions::name>::run##form(   \
            QMH_KERNEL_ARGUMENTS_##form);                                             \
    }

#define QMH_KERNEL_ARGUMENTS_Frame source, destination, srcRowBytes
#define QMH_KERNEL_ARGUMENTS_Field source, destination, srcRowBytes, field

// The registry entry of the kernel `name`.
#define QMH_POLYPHASE_ENTRY(form, name, ...) \
    PolyphaseKernel<descriptions::name>::Entry(#name, KernelForm::k##form, exported(::name)),

}  // namespace qmh::kernels
